/*
 * Gives the commands their console output, option parsing, project lookup and the reporting of an
 * applied project. Messages on standard error end in err_raw, which holds one lock while writing
 * so that lines from different threads do not mix. Functions that can refuse print the reason
 * themselves and return nullopt or false, so a caller just stops. find_project searches the list
 * built by shown_projects, and apply_record answers the questions of apply_project through
 * CliQuestions, then leaves the message to apply_passed.
 */
#include "cli_common.h"

#include <QTextCodec>

#include <algorithm>
#include <cstdio>
#include <mutex>

#ifdef Q_OS_WIN
#include <io.h>
#define ZELVO_ISATTY _isatty
#define ZELVO_FILENO _fileno
#else
#include <unistd.h>
#define ZELVO_ISATTY isatty
#define ZELVO_FILENO fileno
#endif

#include "app/console_log.h"
#include "project/project_list.h"

namespace zelvo::cli {

namespace {
std::mutex& err_mutex() {
    // A local static is created on first use, in a thread-safe way, so the lock exists however
    // early a message is printed.
    static std::mutex m;
    return m;
}
}  // namespace

void err_raw(const QString& text) {
    // Converted to the locale's encoding before the lock is taken, which keeps the locked part to
    // the write and the flush. The flush shows a prompt that has no line end even if the stream is
    // buffered.
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    std::lock_guard<std::mutex> lock(err_mutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void err_line(const QString& text) { err_raw(text + QLatin1Char('\n')); }

void out_line(const QString& text) { write_stdout_line(text); }

bool stdin_is_terminal() { return ZELVO_ISATTY(ZELVO_FILENO(stdin)) != 0; }
bool stderr_is_terminal() { return ZELVO_ISATTY(ZELVO_FILENO(stderr)) != 0; }

// Tries each argument as a value option, then as --once, then as a flag; what is left is
// positional, including words with a single dash. The first error prints a message and drops
// everything parsed so far. A repeated value option keeps its last value.
std::optional<Options> parse_options(const QStringList& args, const QStringList& known_flags,
                                     bool with_once, const QStringList& known_values) {
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Splits at the first equals sign only: --results=a=b.xlsx has the name --results and the
        // value a=b.xlsx.
        const QString name = a.section(QLatin1Char('='), 0, 0);
        if (known_values.contains(name)) {
            if (a.contains(QLatin1Char('='))) {
                o.values[name] = a.section(QLatin1Char('='), 1);
            } else if (i + 1 < args.size()) {
                // Stepping i here keeps the value from being read again as an argument of its own.
                o.values[name] = args.at(++i);
            } else {
                err_line(QStringLiteral("错误：选项 %1 缺少取值。").arg(name));
                return std::nullopt;
            }
            continue;
        }
        if (with_once && (a == QLatin1String("--once") || a.startsWith(QLatin1String("--once=")))) {
            if (a.contains(QLatin1Char('='))) {
                o.once = a.section(QLatin1Char('='), 1);
            } else if (i + 1 < args.size()) {
                o.once = args.at(++i);
            } else {
                err_line(QStringLiteral("错误：选项 --once 缺少任务名称。"));
                return std::nullopt;
            }
            continue;
        }
        if (a.startsWith(QLatin1String("--"))) {
            // Compares the whole argument, so a flag written with a value, such as --yes=1, is
            // refused as unknown.
            if (!known_flags.contains(a)) {
                err_line(QStringLiteral("错误：未知选项 %1。使用 --help 查看用法。").arg(a));
                return std::nullopt;
            }
            o.flags << a;
            continue;
        }
        o.positional << a;
    }
    return o;
}

std::vector<ProjectRecord> shown_projects(const AppSettings& settings) {
    Json copy = settings.params();
    ProjectList list(copy);
    list.sweep();
    std::vector<ProjectRecord> out;
    // The dereference relies on record() finding each id that shown_ids() returns.
    for (double id : list.shown_ids(ProjectList::all_filter())) out.emplace_back(*list.record(id));
    return out;
}

std::optional<ProjectRecord> find_project(const AppSettings& settings, const QString& key) {
    const std::vector<ProjectRecord> all = shown_projects(settings);
    // An id match wins over a name. A key that reads as an id but matches no project falls through
    // to the names, so a project called 123 can still be found.
    if (auto id = project_id_from_key(key)) {
        for (const ProjectRecord& r : all)
            if (r.id() && *r.id() == *id) return r;
    }
    // An id listed twice in the order is one project shown twice, not two
    // projects of that name.
    std::vector<ProjectRecord> matches;
    for (const ProjectRecord& r : all)
        if (r.name() == key && std::find(matches.begin(), matches.end(), r) == matches.end())
            matches.push_back(r);
    // Only a single match is accepted. Several projects of one name are listed with their ids, so
    // the user can repeat the command with an id.
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        err_line(QStringLiteral("错误：找不到项目“%1”。请使用 projects 命令查看项目的编号和名称。")
                     .arg(key));
        return std::nullopt;
    }
    err_line(QStringLiteral("错误：名称为“%1”的项目有 %2 个，请改用项目编号指定：")
                 .arg(key)
                 .arg(matches.size()));
    for (const ProjectRecord& r : matches)
        err_line(QStringLiteral("  %1\t%2\t%3\t%4")
                     .arg(project_id_key(r.id().value_or(0.0)), r.wikikey(), r.name(), r.order()));
    return std::nullopt;
}

// Does not wait for input: the answer was fixed at construction, so a command started by a script
// cannot hang here.
bool CliQuestions::ask(const QString& title, const QString& text) {
    err_line(QStringLiteral("%1：%2 —— %3")
                 .arg(title, text,
                      yes_ ? QStringLiteral("是（--yes）") : QStringLiteral("否（未指定 --yes）")));
    return yes_;
}

void CliQuestions::show_error(const QString& text) { err_line(QStringLiteral("错误：") + text); }

// The order matters: a failed write is reported with its path before the check's message is looked
// at. A check that failed without a message is reported as cancelled.
bool apply_passed(const ApplyResult& result, const AppSettings& settings) {
    if (result.ok) return true;
    if (result.store_failed) {
        err_line(QStringLiteral("错误：配置文件无法写入：%1（%2）")
                     .arg(settings.config_path(), result.store_error));
    } else if (!result.check.message.isEmpty()) {
        err_line(QStringLiteral("错误：") + result.check.message);
    } else {
        err_line(QStringLiteral("已取消：项目未通过检查。"));
    }
    return false;
}

// working is passed on by reference to the check and the store step. On false the reason has
// already been printed.
bool apply_record(AppSettings& settings, ProjectRecord& working, bool yes) {
    CliQuestions questions(yes);
    return apply_passed(apply_project(working, questions, settings_store(settings)), settings);
}

}  // namespace zelvo::cli
