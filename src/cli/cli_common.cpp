#include "cli_common.h"

#include <QTextCodec>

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
#include "project/project_validation.h"

namespace zelvo::cli {

namespace {
std::mutex& err_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void err_raw(const QString& text) {
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    std::lock_guard<std::mutex> lock(err_mutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void err_line(const QString& text) { err_raw(text + QLatin1Char('\n')); }

void out_line(const QString& text) { write_stdout_line(text); }

bool stdin_is_terminal() { return ZELVO_ISATTY(ZELVO_FILENO(stdin)) != 0; }
bool stderr_is_terminal() { return ZELVO_ISATTY(ZELVO_FILENO(stderr)) != 0; }

std::optional<Options> parse_options(const QStringList& args, const QStringList& known_flags, bool with_once) {
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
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

std::optional<ProjectRecord> find_project(const AppSettings& settings, const QString& key) {
    const std::vector<ProjectRecord> all = stored_projects(settings.params());
    if (auto id = project_id_from_key(key)) {
        for (const ProjectRecord& r : all)
            if (r.id() && *r.id() == *id) return r;
    }
    std::vector<ProjectRecord> matches;
    for (const ProjectRecord& r : all)
        if (r.name() == key) matches.push_back(r);
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        err_line(QStringLiteral("错误：找不到项目“%1”。请使用 projects 命令查看项目的编号和名称。").arg(key));
        return std::nullopt;
    }
    err_line(QStringLiteral("错误：名称为“%1”的项目有 %2 个，请改用项目编号指定：").arg(key).arg(matches.size()));
    for (const ProjectRecord& r : matches)
        err_line(QStringLiteral("  %1\t%2\t%3\t%4")
                     .arg(project_id_key(r.id().value_or(0.0)), r.wikikey(), r.name(), r.order()));
    return std::nullopt;
}

class CliQuestions : public ValidationQuestions {
public:
    explicit CliQuestions(bool yes) : yes_(yes) {}
    bool ask(const QString& title, const QString& text) override {
        err_line(QStringLiteral("%1：%2 —— %3").arg(title, text,
                                                  yes_ ? QStringLiteral("是（--yes）")
                                                       : QStringLiteral("否（未指定 --yes）")));
        return yes_;
    }
    void show_error(const QString& text) override { err_line(QStringLiteral("错误：") + text); }

private:
    bool yes_;
};

bool apply_record(AppSettings& settings, ProjectRecord& working, bool yes) {
    CliQuestions questions(yes);
    const ValidationResult check = error_check(working, questions);
    if (!check.ok) {
        if (!check.message.isEmpty())
            err_line(QStringLiteral("错误：") + check.message);
        else
            err_line(QStringLiteral("已取消：项目未通过检查。"));
        return false;
    }
    ProjectRecord rebuilt = rebuild_record(working);
    // A record that only comes back with its keys in another order is not a
    // change; storing it would rewrite config.dat at every run.
    const std::optional<ProjectRecord> stored =
        rebuilt.id() ? stored_project(settings.params(), *rebuilt.id()) : std::nullopt;
    if (stored && nlohmann::json(stored->json()) == nlohmann::json(rebuilt.json()))
        rebuilt = *stored;
    else
        put_project(settings.params(), rebuilt);
    working = rebuilt;
    QString why;
    if (!settings.write(&why)) {
        err_line(QStringLiteral("错误：配置文件无法写入：%1（%2）").arg(settings.config_path(), why));
        return false;
    }
    return true;
}

}  // namespace zelvo::cli
