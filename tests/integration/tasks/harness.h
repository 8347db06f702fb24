// Running a workbook task in this process against the local wiki farm the
// way the runner does: a facade for the wiki with the signed-in user's
// cookies, the rights check, the token, pacing without pauses, then the task.
// For what only shows inside a run (progress steps, the task's own guards);
// everything else goes through zelvowiki_cli (cli_fixture.h).
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program_settings.h"
#include "farm_env.h"
#include "project/project_record.h"
#include "recording_output.h"
#include "tasks/task_context.h"
#include "wiki/wiki_client.h"

namespace wbt {

using Json = nlohmann::ordered_json;

struct RunResult {
    bool ok = false;
    std::shared_ptr<zelvo::test::RecordingOutput> link;
};

// Signs in once per process with the farm's bot account.
zelvo::CookieJarPtr farm_cookies();
// The Sysop account's sign-in, standing for another person editing the wiki.
zelvo::CookieJarPtr other_account();
// An edit of `title` by that other account; fails the test when it is not saved.
void edit_as_other_account(const std::string& title, const std::string& text);

using Task = std::function<bool(zelvo::TaskContext&, const zelvo::ProjectRecord&)>;
// `prepare` may adjust the facade before the task starts (e.g. its test seams).
RunResult run_task(const Task& task, const zelvo::ProjectRecord& record,
                   const std::function<void(zelvo::WikiClient&)>& prepare = nullptr);

// The current source of a page ("" with found false when missing).
std::string page_text(const std::string& title, bool* found = nullptr);
// Edits pages directly (title -> text) through the farm's import.
void seed(const std::map<std::string, std::string>& pages);

zelvo::ProjectRecord record(const Json& keys);

}  // namespace wbt

#define WBT_FARM_OR_SKIP()                                                    \
    const ::zelvo::test::FarmEnv& farm_ = ::zelvo::test::FarmEnv::instance(); \
    if (!farm_.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << farm_.error()
