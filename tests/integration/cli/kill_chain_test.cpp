// Chains of runs of one project on the local farm, for each order that
// writes: a run killed outright while its writes are in flight, another
// account's change of a page the run wrote, a resume stopped with Ctrl+C, a
// resume killed again, a resume to the end; then every run of the chain is
// undone, newest first, as a user would. The wiki is then exactly as before
// the first run (texts, existence, redirects, current file versions), except
// what the other account changed, which stays as it left it and is named by
// an undo; every exit code and end line says what happened. One of the
// undos is killed part way and started again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "journal/run_journal.h"
#include "signed_in_cli.h"
#include "text/qt_text.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

class KillChain;

// What a case sets up before the chain's first run.
struct Chain {
    QString project;     // the project whose runs make the chain
    QStringList titles;  // every page (and file page) the chain may touch
    // A part of the line a run prints when one write has been answered, and
    // the line's form whose first group is the page that write changed.
    QString answered;
    QRegularExpression answered_page;
    // The other account's change of that page; the titles it changed (they
    // keep its change) and the title an undo names as changed by others.
    std::function<std::pair<QStringList, QString>(const QString& page)> other_change;
    // What the wiki holds after the chain's last run (states by title). A
    // later run may have written again over the other account's change (a
    // template call merged into its text): only its undo takes that back.
    std::function<void(const std::map<QString, std::string>& after)> finished;
    // Parts of the lines an undo prints when one of its writes has been
    // answered; the undo killed part way is killed on one of them.
    QStringList undo_answered = {QStringLiteral("更新完成"), QStringLiteral("删除完成"),
                                 QStringLiteral("恢复完成"), QStringLiteral("移动到")};
    // Checked after the chain's last run, beside the wiki.
    std::function<void()> local_files;
};

struct ChainCase {
    const char* name;
    std::function<Chain(KillChain&)> prepare;
};

class KillChain : public SignedInCli, public ::testing::WithParamInterface<ChainCase> {
public:
    using SignedInCli::cli;
    QString page(const QString& name) const { return QStringLiteral("Kc") + cli->tag() + name; }

    // A second account of the farm, signed in through a base folder of its own.
    CliHarness& someone() {
        if (!someone_) {
            someone_ = std::make_unique<CliHarness>(FarmEnv::instance());
            EXPECT_TRUE(someone_->login(FarmRole::Priv));
        }
        return *someone_;
    }

    // A text push of `files` (title -> text) through a project of `by`.
    static void push(CliHarness& by, const QString& folder,
                     const std::map<QString, QByteArray>& files) {
        const QString src = by.path(folder);
        for (const auto& [title, text] : files)
            write_bytes(src + QLatin1Char('/') + title + QStringLiteral(".wiki"), text);
        const QString id = by.import_project(cli_project(
            "以文本更新", {{"upload_dir", to_utf8(src)},
                           {"text_convert_name", true},
                           {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = by.run_project(id);
        ASSERT_EQ(r.code, kRunDone) << r.dump();
    }

    // Uploads `files` (name -> bytes) over whatever is there, as `by`.
    static void upload(CliHarness& by, const QString& folder,
                       const std::map<QString, QByteArray>& files) {
        const QString dir = by.path(folder);
        for (const auto& [name, bytes] : files) write_bytes(dir + QLatin1Char('/') + name, bytes);
        const QString id = by.import_project(
            cli_project("上传图片", {{"upload_dir", to_utf8(dir)}, {"upload_overwrite", true}}));
        ASSERT_FALSE(id.isEmpty());
        const CliResult r = by.run_project(id);
        ASSERT_EQ(r.code, kRunDone) << r.dump();
    }

    // Each title's state on the wiki, one line each: missing, or whether it
    // is a redirect, its text and its current file version.
    std::map<QString, std::string> wiki_state(const QStringList& titles) const {
        std::map<QString, std::string> out;
        for (int from = 0; from < titles.size(); from += 40) {
            const QStringList part = titles.mid(from, 40);
            const CliJson answer = api({{"action", "query"},
                                        {"titles", to_utf8(part.join(QLatin1Char('|')))},
                                        {"prop", "info|revisions|imageinfo"},
                                        {"rvprop", "content"},
                                        {"rvslots", "main"},
                                        {"iiprop", "sha1"}});
            const CliJson& query = answer["query"];
            std::map<std::string, std::string> asked;
            for (const QString& t : part) asked[to_utf8(t)] = to_utf8(t);
            if (query.contains("normalized"))
                for (const CliJson& n : query["normalized"])
                    asked[n.value("to", "")] = n.value("from", "");
            for (const CliJson& p : query.value("pages", CliJson::array())) {
                const auto it = asked.find(p.value("title", ""));
                if (it == asked.end()) continue;
                std::string state;
                if (p.value("missing", false)) {
                    state = "missing";
                } else {
                    state = p.value("redirect", false) ? "redirect " : "page ";
                    const CliJson& revs = p.value("revisions", CliJson::array());
                    if (!revs.empty())
                        state += "text=" + revs[0]["slots"]["main"].value("content", "");
                }
                if (p.contains("imageinfo") && !p["imageinfo"].empty())
                    state += " file=" + p["imageinfo"][0].value("sha1", "");
                out[QString::fromStdString(it->second)] = state;
            }
        }
        return out;
    }

    QStringList journals_of_base() const {
        QDir dir(RunJournal::folder(cli->base()));
        QStringList out;
        for (const QString& name :
             dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name))
            out << QFileInfo(name).completeBaseName();
        return out;
    }

    // Writes of a run answered as carried out.
    int done_writes(const QString& run_id) const {
        auto r = read_journal_file(
            QDir(RunJournal::folder(cli->base())).filePath(run_id + QStringLiteral(".jsonl")));
        if (!r) return 0;
        int n = 0;
        for (const auto& line : r->lines)
            if (line.value("kind", "") == "result" && line.value("status", "") == "ok") ++n;
        return n;
    }

    // Writes of a run whose request went out with no answer on record.
    int cut_off_writes(const QString& run_id) const {
        auto r = read_journal_file(
            QDir(RunJournal::folder(cli->base())).filePath(run_id + QStringLiteral(".jsonl")));
        if (!r) return 0;
        std::set<long long> sent;
        for (const auto& line : r->lines) {
            const long long entry = line.value("entry", 0LL);
            if (line.value("kind", "") == "sent") sent.insert(entry);
            if (line.value("kind", "") == "result") sent.erase(entry);
        }
        return static_cast<int>(sent.size());
    }

private:
    std::unique_ptr<CliHarness> someone_;
};

// Pages through an XML import, before the chain.
void seed(const std::map<QString, QString>& pages) {
    std::map<std::string, std::string> plain;
    for (const auto& [title, text] : pages) plain[to_utf8(title)] = to_utf8(text);
    std::string error;
    ASSERT_TRUE(FarmEnv::instance().seed_pages(plain, &error)) << error;
}

QString with_ns(const char* ns, const QString& title) { return QString::fromUtf8(ns) + title; }

// A text long enough to parse that its save takes a while: the stop finds
// writes under way.
QString slow_text(int i) {
    QString t = QStringLiteral("第%1页\n").arg(i);
    for (int k = 0; k < 400; ++k) t += QStringLiteral("[[链接%1]] {{!}} ").arg(k);
    return t;
}

Chain text_chain(KillChain& t) {
    Chain c;
    std::map<QString, QString> pages;
    const QString src = t.cli->path(QStringLiteral("texts"));
    std::map<QString, QString> stored;
    for (int i = 0; i < 16; ++i) {
        const QString p = t.page(QStringLiteral("文") + QString::number(i));
        if (i % 2 == 0) pages[p] = QStringLiteral("原文 ") + QString::number(i);
        // The wiki drops the line feeds at the end of a text.
        const QString text = slow_text(i) + (i % 3 == 0 ? QStringLiteral("\n\n") : QString());
        write_bytes(src + QLatin1Char('/') + p + QStringLiteral(".wiki"), text.toUtf8());
        stored[p] = text.trimmed();
        c.titles << p;
    }
    seed(pages);
    c.project = t.cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"text_convert_name", true},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))}}));
    c.answered = QStringLiteral("更新完成");
    c.answered_page = QRegularExpression(QStringLiteral("\\[\\[([^\\]]+)\\]\\] 更新完成"));
    c.other_change = [&t](const QString& p) {
        KillChain::push(t.someone(), QStringLiteral("other"), {{p, "他人的修改"}});
        return std::make_pair(QStringList{p}, p);
    };
    c.finished = [stored](const std::map<QString, std::string>& after) {
        for (const auto& [title, text] : stored) {
            const std::string state = after.at(title);
            if (state == "page text=他人的修改") continue;
            EXPECT_EQ(state, "page text=" + to_utf8(text)) << to_utf8(title);
        }
    };
    return c;
}

Chain template_chain(KillChain& t) {
    Chain c;
    std::map<QString, QString> pages;
    CliJson rows = xlsx_rows({{"wbt_chain", "__index__", "a"}});
    for (int i = 0; i < 16; ++i) {
        const QString p = t.page(QStringLiteral("模") + QString::number(i));
        // Twelve pages hold the call already (some inside other text); four
        // are made by the run.
        if (i < 12)
            pages[p] = i % 2 ? QStringLiteral("前言\n{{Wbt chain|a=旧}}\n结尾")
                             : QStringLiteral("{{Wbt chain|a=旧}}");
        rows.push_back(CliJson::array({to_utf8(p), 1, "新" + std::to_string(i)}));
        c.titles << p;
    }
    seed(pages);
    const QString book = t.cli->path(QStringLiteral("chain.xlsx"));
    EXPECT_TRUE(write_xlsx(book, CliJson::array({{{"name", "数据"}, {"rows", rows}}})));
    const QString mirror = t.cli->path(QStringLiteral("template-mirror"));
    QDir().mkpath(mirror);
    c.project = t.cli->import_project(
        cli_project("上传Excel文件（模板）", {{"template_excel_path", to_utf8(book)},
                                              {"template_tonly", true},
                                              {"template_compare", false},
                                              {"template_wikitext_dir", to_utf8(mirror)}}));
    c.answered = QStringLiteral("更新完成");
    c.answered_page = QRegularExpression(QStringLiteral("\\[\\[([^\\]]+)\\]\\] 更新完成"));
    c.other_change = [&t](const QString& p) {
        KillChain::push(t.someone(), QStringLiteral("other"), {{p, "他人的修改"}});
        return std::make_pair(QStringList{p}, p);
    };
    c.finished = [](const std::map<QString, std::string>& after) {
        for (const auto& [title, state] : after) {
            if (state.find("他人的修改") != std::string::npos) continue;
            EXPECT_NE(state.find("a=新"), std::string::npos) << to_utf8(title) << ": " << state;
        }
    };
    return c;
}

Chain upload_chain(KillChain& t) {
    Chain c;
    std::map<QString, QByteArray> earlier, files;
    for (int i = 0; i < 16; ++i) {
        const QString name =
            t.page(QStringLiteral("图") + QString::number(i) + QStringLiteral(".png"));
        // Half the files have a version before the chain, which the chain
        // replaces; the others are new.
        if (i % 2 == 0) earlier[name] = tiny_png(0x1000 + i);
        files[name] = tiny_png(0x2000 + i);
        c.titles << with_ns("File:", name);
    }
    KillChain::upload(*t.cli, QStringLiteral("earlier-images"), earlier);
    const QString dir = t.cli->path(QStringLiteral("images"));
    for (const auto& [name, bytes] : files) write_bytes(dir + QLatin1Char('/') + name, bytes);
    // Uploaded files leave the folder.
    c.project = t.cli->import_project(cli_project(
        "上传图片",
        {{"upload_dir", to_utf8(dir)}, {"upload_overwrite", true}, {"upload_keepfile", false}}));
    c.answered = QStringLiteral("上传完毕");
    // The undo is cut off after it has put a file's earlier version back.
    c.undo_answered = QStringList{QStringLiteral("已回退到之前的版本")};
    c.answered_page = QRegularExpression(QStringLiteral("“([^”]+)” 上传完毕"));
    c.other_change = [&t](const QString& name) {
        // The wiki names the version an upload replaces by the second it
        // was replaced in: a second upload of the file in the second of the
        // run's own would find that name taken.
        QThread::msleep(1100);
        KillChain::upload(t.someone(), QStringLiteral("other-image"), {{name, tiny_png(0x3000)}});
        return std::make_pair(QStringList{with_ns("File:", name)}, with_ns("文件:", name));
    };
    c.finished = [files](const std::map<QString, std::string>& after) {
        for (const auto& [name, bytes] : files) {
            const std::string state = after.at(with_ns("File:", name));
            if (state.find(sha1_hex(tiny_png(0x3000))) != std::string::npos) continue;
            EXPECT_NE(state.find("file=" + sha1_hex(bytes)), std::string::npos) << to_utf8(name);
        }
    };
    c.local_files = [dir]() {
        EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty())
            << to_utf8(QDir(dir).entryList(QDir::Files).join(QLatin1Char(' ')));
    };
    return c;
}

// A delete list of `titles` (del_mode 0 deletes, 1 restores).
QString delete_project(KillChain& t, const QString& name, const QStringList& titles, int mode) {
    const QString list = t.cli->path(name + QStringLiteral(".txt"));
    write_bytes(list, titles.join(QLatin1Char('\n')).toUtf8());
    return t.cli->import_project(
        cli_project("批量删除 / 恢复", {{"del_path", to_utf8(list)}, {"del_mode", mode}}));
}

Chain delete_chain(KillChain& t) {
    Chain c;
    std::map<QString, QString> pages;
    for (int i = 0; i < 16; ++i) {
        const QString p = t.page(QStringLiteral("删") + QString::number(i));
        pages[p] = QStringLiteral("将被删除 ") + QString::number(i);
        c.titles << p;
    }
    seed(pages);
    c.project = delete_project(t, QStringLiteral("delete"), c.titles, 0);
    c.answered = QStringLiteral("删除完成");
    c.answered_page = QRegularExpression(QStringLiteral("\\[\\[([^\\]]+)\\]\\] 删除完成"));
    // Another account makes a new page where a deleted one was.
    c.other_change = [&t](const QString& p) {
        KillChain::push(t.someone(), QStringLiteral("other"), {{p, "他人的新页面"}});
        return std::make_pair(QStringList{p}, p);
    };
    c.finished = [](const std::map<QString, std::string>& after) {
        for (const auto& [title, state] : after) {
            if (state.find("他人") != std::string::npos) continue;
            EXPECT_EQ(state, "missing") << to_utf8(title);
        }
    };
    return c;
}

Chain restore_chain(KillChain& t) {
    Chain c;
    std::map<QString, QString> pages;
    for (int i = 0; i < 16; ++i) {
        const QString p = t.page(QStringLiteral("复") + QString::number(i));
        pages[p] = QStringLiteral("将被恢复 ") + QString::number(i);
        c.titles << p;
    }
    seed(pages);
    const CliResult gone =
        t.cli->run_project(delete_project(t, QStringLiteral("gone"), c.titles, 0));
    EXPECT_EQ(gone.code, kRunDone) << gone.dump();
    c.project = delete_project(t, QStringLiteral("restore"), c.titles, 1);
    c.answered = QStringLiteral("恢复完成");
    c.answered_page = QRegularExpression(QStringLiteral("\\[\\[([^\\]]+)\\]\\] 恢复完成"));
    c.other_change = [&t](const QString& p) {
        KillChain::push(t.someone(), QStringLiteral("other"), {{p, "他人的修改"}});
        return std::make_pair(QStringList{p}, p);
    };
    c.finished = [pages](const std::map<QString, std::string>& after) {
        for (const auto& [title, text] : pages) {
            const std::string state = after.at(title);
            if (state.find("他人") != std::string::npos) continue;
            EXPECT_EQ(state, "page text=" + to_utf8(text)) << to_utf8(title);
        }
    };
    return c;
}

Chain move_chain(KillChain& t) {
    Chain c;
    std::map<QString, QString> pages;
    std::vector<std::vector<QString>> rows;
    for (int i = 0; i < 10; ++i) {
        const QString from = t.page(QStringLiteral("移") + QString::number(i));
        const QString to = t.page(QStringLiteral("移到") + QString::number(i));
        pages[from] = QStringLiteral("主页面 ") + QString::number(i);
        pages[from + QStringLiteral("/子页")] = QStringLiteral("子页面 ") + QString::number(i);
        pages[with_ns("Talk:", from)] = QStringLiteral("讨论 ") + QString::number(i);
        rows.push_back({from, to});
        for (const QString& p : {from, to})
            c.titles << p << p + QStringLiteral("/子页") << with_ns("Talk:", p);
    }
    seed(pages);
    const QString book = t.cli->path(QStringLiteral("move.xlsx"));
    EXPECT_TRUE(write_workbook(book, rows));
    c.project = t.cli->import_project(cli_project("批量移动", {{"move_path", to_utf8(book)},
                                                               {"move_talk", 1},
                                                               {"move_subpage", 1},
                                                               {"move_redirect", 1}}));
    c.answered = QStringLiteral("移动到");
    c.answered_page =
        QRegularExpression(QStringLiteral("已把\\[\\[[^\\]]+\\]\\]移动到\\[\\[([^\\]]+)\\]\\]"));
    // Another account edits a moved page at its new title: it stays there
    // with its sub-page and talk page, and the redirects to them stay too.
    c.other_change = [&t, rows](const QString& to) {
        KillChain::push(t.someone(), QStringLiteral("other"), {{to, "他人的修改"}});
        QStringList kept;
        for (const auto& row : rows) {
            if (row[1] != to) continue;
            for (const QString& p : row)
                kept << p << p + QStringLiteral("/子页") << with_ns("Talk:", p);
        }
        return std::make_pair(kept, to);
    };
    c.finished = [rows](const std::map<QString, std::string>& after) {
        for (const auto& row : rows) {
            EXPECT_TRUE(
                QString::fromStdString(after.at(row[0])).startsWith(QStringLiteral("redirect")))
                << to_utf8(row[0]);
            EXPECT_NE(after.at(row[1] + QStringLiteral("/子页")), "missing") << to_utf8(row[1]);
            EXPECT_NE(after.at(with_ns("Talk:", row[1])), "missing") << to_utf8(row[1]);
        }
    };
    return c;
}

// The case by its name in test names and failures.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; }

// The run is killed (or stopped) once a write of it has been answered: its
// other workers' writes are then on their way.
TEST_P(KillChain, EveryRunUndoneNewestFirstLeavesTheWikiAsBeforeButTheOtherAccountsChange) {
    Chain c = GetParam().prepare(*this);
    ASSERT_FALSE(c.project.isEmpty());
    const std::map<QString, std::string> before = wiki_state(c.titles);
    ASSERT_EQ(before.size(), static_cast<size_t>(c.titles.size()));
    const QStringList runs_before = journals_of_base();

    const QStringList first = {QStringLiteral("run"), c.project, QStringLiteral("--yes")};
    const QStringList resume = first + QStringList{QStringLiteral("--resume")};
    bool seen = false;
    const CliResult killed = cli->run_and_signal(first, {c.answered}, SIGKILL, &seen);
    ASSERT_TRUE(seen) << killed.dump();
    EXPECT_TRUE(killed.crashed) << killed.dump();
    const QRegularExpressionMatch hit = c.answered_page.match(killed.out);
    ASSERT_TRUE(hit.hasMatch()) << killed.dump();

    // Another account changes a page the killed run wrote.
    const auto [theirs, listed] = c.other_change(hit.captured(1));
    const std::map<QString, std::string> their_state = wiki_state(theirs);

    const CliResult stopped = cli->run_and_signal(resume, {c.answered}, SIGINT, &seen);
    ASSERT_TRUE(seen) << stopped.dump();
    EXPECT_EQ(stopped.code, kRunStopped) << stopped.dump();
    EXPECT_TRUE(stopped.has(stopped_line())) << stopped.dump();
    EXPECT_FALSE(stopped.has(done_line())) << stopped.dump();

    const CliResult killed_again = cli->run_and_signal(resume, {c.answered}, SIGKILL, &seen);
    ASSERT_TRUE(seen) << killed_again.dump();
    EXPECT_TRUE(killed_again.crashed) << killed_again.dump();

    const CliResult rest = cli->run(resume);
    ASSERT_EQ(rest.code, kRunDone) << rest.dump();
    EXPECT_TRUE(rest.has(done_line())) << rest.dump();
    EXPECT_TRUE(rest.has(QStringLiteral("失败 0。"))) << rest.dump();
    const std::map<QString, std::string> after = wiki_state(c.titles);
    if (c.finished) c.finished(after);
    if (c.local_files) c.local_files();

    QStringList chain = journals_of_base();
    for (const QString& r : runs_before) chain.removeAll(r);
    ASSERT_EQ(chain.size(), 4);
    int cut_off = 0;
    for (const QString& r : chain) cut_off += cut_off_writes(r);
    std::cout << "[ chain    ] " << GetParam().name << ": " << cut_off
              << " writes cut off without an answer" << std::endl;

    // The undo of the run with the most writes is killed once one of its
    // writes has been answered, then started again.
    QString biggest;
    int most = -1;
    for (const QString& r : chain) {
        const int n = done_writes(r);
        if (n > most) std::tie(most, biggest) = std::make_pair(n, r);
    }
    const QString others_line = QStringLiteral("[[%1]] 运行后已被他人").arg(listed);
    int named = 0;
    QString undos;  // every undo's output, for a failure below
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        SCOPED_TRACE(to_utf8(*it));
        const QStringList args = {QStringLiteral("undo"), *it, QStringLiteral("--yes")};
        if (*it == biggest) {
            const CliResult cut = cli->run_and_signal(args, c.undo_answered, SIGKILL, &seen);
            std::cout << "[ chain    ] " << GetParam().name << ": undo of " << most
                      << " writes killed " << (seen ? "part way" : "after its end") << std::endl;
            EXPECT_EQ(cut.count(QStringLiteral("他人")), cut.count(others_line)) << cut.dump();
            undos += cut.out;
        }
        const CliResult u = cli->run(args);
        undos += u.out;
        EXPECT_EQ(u.code, kRunDone) << u.dump();
        EXPECT_TRUE(u.has(done_line())) << u.dump();
        EXPECT_TRUE(u.has(QStringLiteral("失败 0。"))) << u.dump();
        EXPECT_FALSE(u.has(QStringLiteral("没有记入运行记录"))) << u.dump();
        named += u.count(others_line);
        EXPECT_EQ(u.count(QStringLiteral("他人")), u.count(others_line)) << u.dump();
    }
    EXPECT_EQ(named, 1) << to_utf8(undos);

    std::map<QString, std::string> expected = before;
    for (const auto& [title, state] : their_state) expected[title] = state;
    const std::map<QString, std::string> now = wiki_state(c.titles);
    for (const auto& [title, state] : expected) EXPECT_EQ(now.at(title), state) << to_utf8(title);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, KillChain,
    ::testing::Values(ChainCase{"text", text_chain}, ChainCase{"template", template_chain},
                      ChainCase{"upload", upload_chain}, ChainCase{"delete", delete_chain},
                      ChainCase{"restore", restore_chain}, ChainCase{"move", move_chain}),
    case_name);

}  // namespace
