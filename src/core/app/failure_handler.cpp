/*
 * Once installed, the handler runs when std::terminate is called, builds one line from the pending
 * exception's type, its message and the thread's name or id, and writes it to both output streams
 * before ending the process. Without a pending exception, fixed texts stand in for type and
 * message.
 */
#include "app/failure_handler.h"

#include <QString>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "app/console_log.h"

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace zelvo {
namespace {
QString current_kind() {
#if defined(__GNUC__)
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        QString out = QString::fromLatin1(status == 0 && name ? name : t->name());
        // __cxa_demangle allocates with malloc, hence free, and only after out has copied the
        // name; free accepts null.
        std::free(name);
        return out;
    }
#endif
    return QStringLiteral("未知异常");
}

[[noreturn]] void on_terminate() {
    QString message;
    if (std::exception_ptr p = std::current_exception()) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = QStringLiteral("（无信息）");
        }
    } else {
        message = QStringLiteral("程序异常终止");
    }
    QString where = QThread::currentThread() ? QThread::currentThread()->objectName() : QString();
    if (where.isEmpty())
        where =
            QStringLiteral("线程 %1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    const QString line = QStringLiteral("未处理的异常：") + current_kind() + QStringLiteral("：") +
                         message + QStringLiteral("（位置：") + where + QStringLiteral("）");
    write_stdout_line(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers and need not flush stdio buffers, so both
    // streams are flushed before this point.
    std::_Exit(1);
}
}  // namespace

void install_failure_handler() { std::set_terminate(&on_terminate); }

}  // namespace zelvo
