/*
 * Reports a list of problems, one console line each and then one box holding them all; an empty
 * list shows nothing and answers false.
 */
#include "settings_report.h"

#include "app/console_log.h"
#include "message_box.h"

namespace zelvo {

bool report_settings_problems(const QStringList& problems) {
    if (problems.isEmpty()) return false;
    for (const QString& p : problems) write_stdout_line(QStringLiteral("错误：") + p);
    MessageBox::critical(
        nullptr, QStringLiteral("程序设置错误"),
        problems.join(QLatin1Char('\n')) + QStringLiteral("\n\n请修改zelvowiki.ini后再启动。"));
    return true;
}

}  // namespace zelvo
