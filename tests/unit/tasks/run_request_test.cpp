// How a run request is decided for both front ends: which journal a resume,
// retry or undo reads, what each refuses and why, and what an accepted one
// starts with (header fields, gate, task, stored record, start lines).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "journal/run_journal.h"
#include "journal/run_plan.h"
#include "project/project_record.h"
#include "tasks/run_request.h"

using namespace zelvo;
using Json = RunJournal::Json;
using Why = RunRefusal::Why;

namespace {

const Json kProject = {{"id", 0.25}, {"name", "项目"}, {"wikikey", "ABC"}};

ProjectRecord project() {
    ProjectRecord r(kProject);
    r.set_text("order", QStringLiteral("批量编辑"));
    return r;
}

// A journal of the project under `base`: `header` adds to the usual fields;
// `end_code` writes the end line (none when null); `failed` adds one failed
// edit.
QString journal(const QString& base, Json header, std::optional<int> end_code,
                bool failed = false) {
    Json h = {{"project", kProject}, {"wikikey", "ABC"}, {"mode", "real"}};
    for (auto it = header.begin(); it != header.end(); ++it) h[it.key()] = it.value();
    auto made = RunJournal::create(base, h);
    EXPECT_TRUE(made);
    if (!made) return QString();
    std::shared_ptr<RunJournal> j = *made;
    if (failed) {
        const long long entry = j->planned({{"action", "edit"}, {"title", "甲"}});
        j->sent(entry, 1);
        j->result(entry, {{"status", "error"}, {"code", "readonly"}, {"info", "只读"}});
    }
    if (end_code) j->ended({{"code", *end_code}});
    // Journals are told apart by their start, kept to the millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return j->run_id();
}

QString path_of(const QString& base, const QString& run_id) {
    return QDir(RunJournal::folder(base)).filePath(run_id + QStringLiteral(".jsonl"));
}

TEST(RunRequest, TheOrderStartsAsAskedWithApplyFirst) {
    QTemporaryDir base;
    const RunDecision d = decide_run(RunRequest::order(QStringLiteral("create_template"), true),
                                     project(), base.path());
    ASSERT_TRUE(d);
    EXPECT_EQ(d.start->order_once, QStringLiteral("create_template"));
    EXPECT_TRUE(d.start->dry_run);
    EXPECT_FALSE(d.start->stored);
    EXPECT_FALSE(d.start->gate);
    EXPECT_FALSE(d.start->task);
    EXPECT_TRUE(d.start->header_extra.is_null());
}

TEST(RunRequest, ResumeTakesUpTheUnfinishedRunOfTheOrder) {
    QTemporaryDir base;
    const QString first = journal(base.path(), {{"order_once", "create_template"}}, -1);
    RunDecision d = decide_run(RunRequest::resume(), project(), base.path());
    ASSERT_TRUE(d) << d.refusal.text.toStdString();
    EXPECT_EQ(d.start->order_once, QStringLiteral("create_template"));
    EXPECT_EQ(d.start->header_extra.value("resumes", ""), first.toStdString());
    EXPECT_TRUE(d.start->gate);
    ASSERT_FALSE(d.start->start_lines.isEmpty());
    EXPECT_TRUE(d.start->start_lines.first().contains(first));

    // The command line may name the one-shot task, but not another one.
    RunRequest other = RunRequest::resume();
    other.once_given = true;
    d = decide_run(other, project(), base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::OnceDiffers);
    EXPECT_EQ(d.refusal.text, QStringLiteral("create_template"));
}

TEST(RunRequest, ResumeRefusesWhatIsNotAnUnfinishedRunOfTheOrder) {
    struct Case {
        const char* name;
        Json header;
        std::optional<int> end_code;
        Why why;
    };
    const Case cases[] = {
        {"no run yet", nullptr, std::nullopt, Why::NothingToResume},
        {"the last run ended well", Json::object(), 1, Why::NothingToResume},
        {"an undo is unfinished",
         {{"kind", "undo"}, {"undoes", "r0"}},
         -1,
         Why::OtherTaskUnfinished},
        {"an apply is unfinished",
         {{"kind", "apply"}, {"plan_run_id", "p0"}},
         std::nullopt,
         Why::OtherTaskUnfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        if (!c.header.is_null()) journal(base.path(), c.header, c.end_code);
        const RunDecision d = decide_run(RunRequest::resume(), project(), base.path());
        ASSERT_FALSE(d);
        EXPECT_EQ(d.refusal.why, c.why);
        if (c.why == Why::OtherTaskUnfinished)
            EXPECT_TRUE(d.refusal.text.contains(QStringLiteral("zelvowiki_cli")));
    }
}

TEST(RunRequest, RetrySendsAgainOnlyWhatTheEarlierRunFailed) {
    QTemporaryDir base;
    const QString failed = journal(base.path(), Json::object(), 1, true);
    RunDecision d = decide_run(RunRequest::retry_of_journal(path_of(base.path(), failed)),
                               project(), base.path());
    ASSERT_TRUE(d) << d.refusal.text.toStdString();
    EXPECT_EQ(d.start->retried, 1u);
    EXPECT_TRUE(d.start->gate);
    EXPECT_FALSE(d.start->stored);
    EXPECT_EQ(d.start->header_extra.value("kind", ""), "retry");
    ASSERT_EQ(d.start->start_lines.size(), 1);

    const QString clean = journal(base.path(), Json::object(), 1);
    d = decide_run(RunRequest::retry_of_journal(path_of(base.path(), clean)), project(),
                   base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::NothingToRetry);
    EXPECT_EQ(d.refusal.run_id, clean);

    // Another project's journal is not this project's to retry.
    ProjectRecord other = project();
    other.set_id(0.5);
    d = decide_run(RunRequest::retry_of_journal(path_of(base.path(), failed)), other, base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::OtherProject);

    d = decide_run(RunRequest::retry_of_journal(base.path() + QStringLiteral("/none.jsonl")),
                   project(), base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::Unreadable);
}

TEST(RunRequest, UndoRefusesWhatCannotBeTakenBack) {
    struct Case {
        const char* name;
        Json header;
        std::optional<int> end_code;
        bool confirmed;
        bool project_gone;
        std::optional<Why> why;  // none: it starts
    };
    const Case cases[] = {
        {"an ended real run", Json::object(), 1, false, false, std::nullopt},
        {"a dry run sent nothing", {{"mode", "dry"}}, 1, false, false, Why::DryRunUndo},
        {"no end line", Json::object(), std::nullopt, false, false, Why::UndoNotEnded},
        {"no end line, confirmed", Json::object(), std::nullopt, true, false, std::nullopt},
        {"the project is gone", Json::object(), 1, false, true, Why::ProjectGone},
        {"another wiki", {{"wikikey", "XYZ"}}, 1, false, false, Why::OtherProject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString id = journal(base.path(), c.header, c.end_code);
        RunRequest request = RunRequest::undo(id);
        request.confirmed = c.confirmed;
        const RunDecision d =
            decide_run(request, c.project_gone ? ProjectRecord() : project(), base.path());
        if (!c.why) {
            ASSERT_TRUE(d) << d.refusal.text.toStdString();
            EXPECT_TRUE(d.start->stored);
            EXPECT_TRUE(d.start->task);
            EXPECT_EQ(d.start->header_extra.value("undoes", ""), id.toStdString());
            continue;
        }
        ASSERT_FALSE(d);
        EXPECT_EQ(d.refusal.why, *c.why);
    }
}

TEST(RunRequest, UndoNamesTheRunItCannotRead) {
    QTemporaryDir base;
    struct Case {
        const char* name;
        QString run_id;
        const char* says;
    };
    const Case cases[] = {
        {"not a plain id", QStringLiteral("../config"), "无效"},
        {"no such journal", QStringLiteral("r-none"), "找不到运行记录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunDecision d = decide_run(RunRequest::undo(c.run_id), project(), base.path());
        ASSERT_FALSE(d);
        EXPECT_EQ(d.refusal.why, Why::Unreadable);
        EXPECT_TRUE(d.refusal.text.contains(QString::fromUtf8(c.says)))
            << d.refusal.text.toStdString();
    }
    // A file whose first line is no header is no run, and its bad lines are told.
    QDir().mkpath(RunJournal::folder(base.path()));
    QFile broken(path_of(base.path(), QStringLiteral("r-broken")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not json\n");
    broken.close();
    const RunDecision d =
        decide_run(RunRequest::undo(QStringLiteral("r-broken")), project(), base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::NotARun);
    EXPECT_FALSE(d.notes.isEmpty());
}

TEST(RunRequest, ApplyRunsTheStoredRecordWithThePlan) {
    QTemporaryDir base;
    const QString dry = journal(base.path(), {{"mode", "dry"}}, 1);
    Result<RunPlan> read = read_plan_file(path_of(base.path(), dry));
    ASSERT_TRUE(read) << read.error().toStdString();
    auto plan = std::make_shared<const RunPlan>(std::move(*read));
    RunDecision d = decide_run(RunRequest::apply(plan), project(), base.path());
    ASSERT_TRUE(d) << d.refusal.text.toStdString();
    EXPECT_TRUE(d.start->stored);
    EXPECT_TRUE(d.start->task);
    EXPECT_EQ(d.start->header_extra.value("kind", ""), "apply");

    // Taking up an apply needs this plan's unfinished apply as the last run.
    RunRequest resume = RunRequest::apply(plan);
    resume.resume_apply = true;
    d = decide_run(resume, project(), base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::NoUnfinishedApply);
    const QString apply =
        journal(base.path(), {{"kind", "apply"}, {"plan_run_id", dry.toStdString()}}, -1);
    d = decide_run(resume, project(), base.path());
    ASSERT_TRUE(d) << d.refusal.text.toStdString();
    EXPECT_EQ(d.start->header_extra.value("resumes", ""), apply.toStdString());
    EXPECT_TRUE(d.start->gate);
    ASSERT_EQ(d.start->start_lines.size(), 1);

    ProjectRecord other = project();
    other.set_text("wikikey", QStringLiteral("XYZ"));
    d = decide_run(RunRequest::apply(plan), other, base.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.refusal.why, Why::OtherProject);
}

}  // namespace
