#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include "app/app_settings.h"
#include "project/project_apply.h"
#include "project/project_record.h"

namespace zelvo::cli {

using Json = nlohmann::ordered_json;

// One line on standard error (prompts, questions, refusals). Thread-safe.
void err_line(const QString& text);
// Writes text on standard error without a line end (progress bar, prompts).
void err_raw(const QString& text);
// One line on standard output.
void out_line(const QString& text);

bool stdin_is_terminal();
bool stderr_is_terminal();

// The options after the command: flags ("--yes") and values ("--once X",
// "--results FILE", "--plan FILE").
struct Options {
    QStringList positional;
    QStringList flags;
    QString once;
    QMap<QString, QString> values;
    bool has(const char* flag) const { return flags.contains(QString::fromLatin1(flag)); }
    // The value given to an option of `known_values`; empty when not given.
    QString value(const char* option) const { return values.value(QString::fromLatin1(option)); }
};
// Nullopt (with a message) when an option is unknown or lacks its value.
// `value_options` take a value ("--plan FILE" or "--plan=FILE").
std::optional<Options> parse_options(const QStringList& args, const QStringList& known_flags,
                                     bool with_once, const QStringList& known_values = {});

// The projects the main window lists under "全部", in its order. The window
// sweeps the settings at its start and writes the result; the command line
// leaves the file to the window and sweeps a copy, so it shows the same list
// without writing.
std::vector<ProjectRecord> shown_projects(const AppSettings& settings);

// Looks a shown project up by id or by name. On failure prints the refusal
// and returns nullopt.
std::optional<ProjectRecord> find_project(const AppSettings& settings, const QString& key);

// Validation's questions on the terminal: each is printed with the answer
// that --yes gives (Yes) or its absence gives (No).
class CliQuestions : public ValidationQuestions {
public:
    explicit CliQuestions(bool yes) : yes_(yes) {}
    bool ask(const QString& title, const QString& text) override;
    void show_error(const QString& text) override;

private:
    bool yes_;
};

// Prints why an Apply did not pass (a refusal, or the settings file that
// could not be written); true when it passed.
bool apply_passed(const ApplyResult& result, const AppSettings& settings);

// Apply without a run (import): apply_project into the settings, then
// apply_passed.
bool apply_record(AppSettings& settings, ProjectRecord& working, bool yes);

int cmd_login(AppSettings& settings, const QStringList& args);
int cmd_projects(AppSettings& settings, const QStringList& args);
int cmd_import(AppSettings& settings, const QStringList& args);
int cmd_export(AppSettings& settings, const QStringList& args);
int cmd_run(AppSettings& settings, const QStringList& args);
int cmd_undo(AppSettings& settings, const QStringList& args);
int cmd_apply(AppSettings& settings, const QStringList& args);
int cmd_rules(AppSettings& settings, const QStringList& args);

// Exit codes of "run": everything done; stopped or could not start; the run
// ended but some items failed; the wiki no longer knows the sign-in.
constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitSomeFailed = 2;
constexpr int kExitSignInExpired = 3;
// Wrong arguments, an unknown command, unreadable program settings: 1, as
// for a run that could not start (2 would read as "some items failed").
constexpr int kExitUsage = 1;
}  // namespace zelvo::cli
namespace zelvo {
struct RunCounts;
}
namespace zelvo::cli {
// The exit code for a run's end code, counts and sign-in state (saying what
// to do when the sign-in expired).
int run_exit_code(int end_code, const zelvo::RunCounts& counts, bool sign_in_expired);

}  // namespace zelvo::cli
