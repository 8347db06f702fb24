// zelvowiki_cli driven end to end against the local wiki farm: a base folder
// of its own, a remembered sign-in, imported projects and runs whose printed
// lines, exit code and written files the tests look at.
//
//   CliHarness cli(FarmEnv::instance());
//   ASSERT_TRUE(cli.login(FarmRole::Bot));
//   const QString id = cli.import_project(cli_project("读取重定向", {{"redirect_path", "..."}}));
//   const CliResult r = cli.run_project(id);
//   EXPECT_EQ(r.code, 0) << r.dump();
#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "farm_env.h"

#ifndef SIGKILL
// Windows has no signals to send: run_and_signal sends SIGINT there as the
// console's Ctrl+C and ends the process from outside for any other.
#define SIGKILL 9
#endif

namespace zelvo::test {

using CliJson = nlohmann::ordered_json;

struct CliResult {
    int code = -1;         // exit code; -1 when the process crashed or timed out
    bool crashed = false;  // ended by a signal
    bool timed_out = false;
    QString out;
    QString err;

    bool has(const QString& part) const { return out.contains(part); }
    int count(const QString& part) const { return out.count(part); }
    std::string dump() const {
        return QString(out + QStringLiteral("\n--- stderr ---\n") + err).toStdString();
    }
};

// The exit codes of "run": 0 for a run that ended with 1 and no failed item,
// 1 for a run that stopped or could not start, 2 for a run that ended with
// failed items, 3 when the wiki no longer knows the sign-in.
constexpr int kRunDone = 0;
constexpr int kRunStopped = 1;
constexpr int kRunSomeFailed = 2;
constexpr int kRunSignInExpired = 3;

// The lines the command prints around a run.
QString done_line();     // "======运行脚本·完成======"
QString stopped_line();  // "======运行脚本·中止======"
// What the command line printed: UTF-8 here, the ANSI code page (936 on a
// Chinese Windows) there, as a console shows it.
QString console_text(const QByteArray& bytes);

class CliHarness {
public:
    explicit CliHarness(const FarmEnv& farm);
    static QString cli_path();
    const QString& base() const { return base_; }
    QString path(const QString& name) const;  // inside the scratch folder

    CliResult run(const QStringList& args, const QByteArray& input = QByteArray(),
                  int timeout_ms = 600000) const;
    bool login(FarmRole role);
    // Imports a project (answering questions Yes) and gives its id; empty
    // when the import was refused.
    QString import_project(const CliJson& record);
    // "run ID --yes" (with "--once ONCE" when given).
    CliResult run_project(const QString& id, const QString& once = QString(),
                          int timeout_ms = 600000) const;
    // Starts "run ID --yes", waits until a printed line holds one of
    // `triggers`, then sends SIGINT (what Ctrl+C sends) and waits for the end.
    // `trigger_seen` tells whether the signal went out while the run was
    // still going.
    CliResult run_and_interrupt(const QString& id, const QStringList& triggers, bool* trigger_seen,
                                int timeout_ms = 600000) const;
    // Starts the program with `args`, waits until a printed line holds one
    // of `triggers`, then sends `signal` (SIGKILL: a kill outright) and
    // waits for the end.
    CliResult run_and_signal(const QStringList& args, const QStringList& triggers, int signal,
                             bool* trigger_seen, int timeout_ms = 600000) const;
    // The page's wikitext, nullopt when it does not exist.
    std::optional<QString> page_text(const QString& title) const;
    // A tag that keeps page names of this test apart from other runs.
    const QString& tag() const { return tag_; }

    QProcessEnvironment env;

private:
    const FarmEnv& farm_;
    QTemporaryDir tmp_;
    QString base_;
    QString tag_;
};

// A project record for import: the wiki "www", pacing of 3 threads with the
// shortest pause, then `keys` laid over it.
CliJson cli_project(const char* order, const CliJson& keys);

// Workbooks through openpyxl (/usr/bin/python3).
// Rows of text cells on the first sheet.
bool write_workbook(const QString& path, const std::vector<std::vector<QString>>& rows);
// LAYOUT: [{"name": sheet, "rows": [[cell, ...], ...]}, ...]; a cell is a JSON
// scalar, null (empty) or {"date": "YYYY-MM-DD"}.
bool write_xlsx(const QString& path, const CliJson& layout);
// {"sheets": [{"name", "rows"}]}, dates as {"date": ...}; null when the
// workbook cannot be read.
CliJson read_xlsx(const QString& path);
bool set_xlsx_cell(const QString& path, const QString& sheet, const QString& cell,
                   const CliJson& value);
// The rows of a sheet of a read workbook, or nullptr.
const CliJson* sheet_rows(const CliJson& book, const std::string& name);
// Sheet rows as an array of arrays: a brace list of two-item rows would
// otherwise read as an object.
CliJson xlsx_rows(std::vector<CliJson> list);

// Writes bytes to a file, making its folder.
void write_bytes(const QString& path, const QByteArray& bytes);
// A file's text as UTF-8, "<missing>" when it cannot be read.
QString read_text(const QString& path);

// A small valid PNG image; `seed` changes its pixel so images differ.
QByteArray tiny_png(int seed);

}  // namespace zelvo::test
