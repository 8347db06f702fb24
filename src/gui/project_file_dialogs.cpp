/*
 * Asks the user for a folder or file path and opens paths with the desktop, unless a function set
 * beforehand answers instead.
 */
#include "project_file_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace zelvo {

namespace {
// A function-local static is built on first use, so a hook can be set before any other code here
// has run.
ProjectFileDialogs::Hook& hook() {
    static ProjectFileDialogs::Hook h;
    return h;
}
ProjectFileDialogs::OpenHook& open_hook() {
    static ProjectFileDialogs::OpenHook h;
    return h;
}
}  // namespace

QString ProjectFileDialogs::choose(QWidget* parent, const Request& request) {
    // A set hook replaces the dialog entirely and its result is returned as it is; an empty one
    // falls through to Qt.
    if (hook()) return hook()(request);
    switch (request.kind) {
        case Kind::Folder:
            return QFileDialog::getExistingDirectory(parent, request.title, request.start);
        case Kind::OpenFile:
            // The first entry of a multi-entry filter is the one selected at opening.
            return QFileDialog::getOpenFileName(parent, request.title, request.start,
                                                request.filter);
        case Kind::SaveFile:
            return QFileDialog::getSaveFileName(parent, request.title, request.start,
                                                request.filter);
    }
    // Reached only with a kind outside the enum; the empty path reads as a cancel.
    return QString();
}

bool ProjectFileDialogs::open_with_desktop(const QString& path) {
    if (open_hook()) return open_hook()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ProjectFileDialogs::set_hook(Hook h) { hook() = std::move(h); }
void ProjectFileDialogs::set_open_hook(OpenHook h) { open_hook() = std::move(h); }
void ProjectFileDialogs::clear_hooks() {
    hook() = Hook();
    open_hook() = OpenHook();
}

}  // namespace zelvo
