#pragma once
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/app_settings.h"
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

// The options after the command: flags ("--yes") and values ("--once X").
struct Options {
    QStringList positional;
    QStringList flags;
    QString once;
    bool has(const char* flag) const { return flags.contains(QString::fromLatin1(flag)); }
};
// Nullopt (with a message) when an option is unknown or lacks its value.
std::optional<Options> parse_options(const QStringList& args, const QStringList& known_flags, bool with_once);

// Looks a project up by id or by name. On failure prints the refusal and
// returns nullopt.
std::optional<ProjectRecord> find_project(const AppSettings& settings, const QString& key);


// Checks the record as the dialog's Apply does, rebuilds and stores it,
// and writes the settings file. Prints a refusal and returns false when the
// record is refused or the file cannot be written.
bool apply_record(AppSettings& settings, ProjectRecord& working, bool yes);

int cmd_login(AppSettings& settings, const QStringList& args);
int cmd_projects(AppSettings& settings, const QStringList& args);
int cmd_import(AppSettings& settings, const QStringList& args);
int cmd_export(AppSettings& settings, const QStringList& args);
int cmd_run(AppSettings& settings, const QStringList& args);

// Exit codes of "run": everything done; stopped or could not start; the run
// ended but some items failed; the wiki no longer knows the sign-in.
constexpr int kExitDone = 0;
constexpr int kExitStopped = 1;
constexpr int kExitSomeFailed = 2;
constexpr int kExitSignInExpired = 3;
}  // namespace zelvo::cli
namespace zelvo {
struct RunCounts;
}
namespace zelvo::cli {
// The exit code for a run's end code, counts and sign-in state (saying what
// to do when the sign-in expired).
int run_exit_code(int end_code, const zelvo::RunCounts& counts, bool sign_in_expired);

}  // namespace zelvo::cli
