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
#include "tasks/task_context.h"
#include "wiki/zelvo_wiki.h"

namespace wbt {

using Json = nlohmann::ordered_json;

class RecordingLink : public zelvo::RunnerLink {
public:
    void log(const QString& line) override {
        std::lock_guard<std::mutex> lock(m_);
        lines_ << line;
    }
    void progress_plus() override { ++steps; }
    void progress_set_max(int n) override { max = n; }
    void progress_plus_max(int n) override { max += n; }

    QStringList lines() const {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    bool has(const QString& part) const {
        for (const QString& l : lines())
            if (l.contains(part)) return true;
        return false;
    }
    int count(const QString& part) const {
        int n = 0;
        for (const QString& l : lines())
            if (l.contains(part)) ++n;
        return n;
    }
    std::string dump() const { return lines().join(QLatin1Char('\n')).toStdString(); }

    std::atomic<int> steps{0};
    std::atomic<int> max{0};

private:
    mutable std::mutex m_;
    QStringList lines_;
};

struct RunResult {
    bool ok = false;
    std::shared_ptr<RecordingLink> link;
};

// Signs in once per process with the farm's bot account.
zelvo::CookieJarPtr farm_cookies();

using Task = std::function<bool(zelvo::TaskContext&, const zelvo::ProjectRecord&)>;
// `prepare` may adjust the facade before the task starts (e.g. its test seams).
RunResult run_task(const Task& task, const zelvo::ProjectRecord& record,
                   const std::function<void(zelvo::ZelvoWiki&)>& prepare = nullptr);

// The current source of a page ("" with found false when missing).
std::string page_text(const std::string& title, bool* found = nullptr);
// Edits pages directly (title -> text) through the farm's import.
void seed(const std::map<std::string, std::string>& pages);

zelvo::ProjectRecord record(const Json& keys);

}  // namespace wbt

#define WBT_FARM_OR_SKIP()                                                    \
    const ::zelvo::test::FarmEnv& farm_ = ::zelvo::test::FarmEnv::instance(); \
    if (!farm_.ok()) GTEST_SKIP() << "local wiki farm unavailable: " << farm_.error()
