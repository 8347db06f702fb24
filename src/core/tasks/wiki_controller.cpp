/*
 * The thread body and the stop request both hand straight over to the runner core.
 */
#include "tasks/wiki_controller.h"

#include "wiki/zelvo_wiki.h"

namespace zelvo {

WikiController::WikiController(const ProjectRecord& record, CookieJarPtr cookies, const QString& order_once,
                               std::shared_ptr<ZelvoWiki> wiki, QObject* parent)
    : QThread(parent), core_(*this, record, std::move(cookies), order_once, std::move(wiki)) {}

WikiController::~WikiController() {
    // core_ goes away with this object, so the thread must have left it first.
    if (isRunning()) {
        core_.stop();
        wait();
    }
}

void WikiController::stop() { core_.stop(); }

void WikiController::run() { core_.run(); }

}  // namespace zelvo
