// A game wiki's data flow on the farm with its extensions: a text push of a
// JSON data page, a Lua module that reads it and a template that calls the
// module, read back through the wiki's own rendering; and a module whose Lua
// does not compile, which the wiki refuses and the run reports.
#include <gtest/gtest.h>

#include "signed_in_cli.h"
#include "text/qt_text.h"
#include "wiki/wiki_client.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

using zelvo::to_qstring;
using zelvo::to_utf8;

// The page's current text as the wiki renders it now (HTML; the parser
// cache may hold a rendering from before its templates existed), empty when
// the parse failed.
QString rendered(const QString& title, const QString& text) {
    WikiClient wiki(QStringLiteral("www"));
    wiki.query(Json{{"action", "parse"},
                    {"title", to_utf8(title)},
                    {"text", to_utf8(text)},
                    {"contentmodel", "wikitext"},
                    {"prop", "text"},
                    {"formatversion", "2"}});
    wiki.wait_threads();
    for (const Json& r : wiki.get_result()) {
        if (r.is_object() && r.contains("parse") && r["parse"].contains("text"))
            return QString::fromStdString(r["parse"]["text"].get<std::string>());
    }
    return QString();
}

class GameWiki : public SignedInCli {};

TEST_F(GameWiki, TemplateCallsALuaModuleThatReadsAJsonDataPage) {
    const QString t = QStringLiteral("Gw") + cli->tag();
    const QString src = cli->path(QStringLiteral("game"));
    write_bytes(src + QStringLiteral("/%1角色.json").arg(t),
                QStringLiteral(R"({"艾琳": {"等级": 5, "职业": "法师"}})").toUtf8());
    write_bytes(src + QStringLiteral("/%1角色.lua").arg(t),
                "local p = {}\n"
                "function p.get(frame)\n"
                "    local page = mw.title.new('Data:' .. frame.args.data)\n"
                "    local data = mw.text.jsonDecode(page:getContent() or '{}')\n"
                "    local row = data[frame.args[1]] or {}\n"
                "    return tostring(row[frame.args[2]] or '')\n"
                "end\n"
                "return p\n");
    write_bytes(
        src + QStringLiteral("/Template_2_%1角色.wiki").arg(t),
        QStringLiteral("{{#invoke:%1角色|get|data=%1角色.json|{{{1}}}|{{{2}}}}}").arg(t).toUtf8());
    write_bytes(src + QStringLiteral("/%1艾琳.wiki").arg(t),
                QStringLiteral("等级：{{%1角色|艾琳|等级}}；职业：{{%1角色|艾琳|职业}}"
                               "{{#if:x|；有资料|}}<ref>设定集</ref>\n<references/>")
                    .arg(t)
                    .toUtf8());
    const QString id = cli->import_project(
        cli_project("以文本更新", {{"upload_dir", to_utf8(src)},
                                   {"wikitext_path", to_utf8(src + QStringLiteral("/wikitext"))},
                                   {"text_convert_name", true}}));
    const CliResult r = cli->run_project(id);
    ASSERT_EQ(r.code, kRunDone) << r.dump();
    EXPECT_EQ(r.count(QStringLiteral("更新完成")), 4) << r.dump();
    const QString page = t + QStringLiteral("艾琳");
    const QString html = rendered(page, cli->page_text(page).value_or(QString()));
    EXPECT_TRUE(html.contains(QStringLiteral("等级：5；职业：法师；有资料"))) << to_utf8(html);
    // Cite makes the footnote.
    EXPECT_TRUE(html.contains(QStringLiteral("设定集"))) << to_utf8(html);
    EXPECT_TRUE(html.contains(QStringLiteral("class=\"references\""))) << to_utf8(html);
}

TEST_F(GameWiki, ModuleWithALuaSyntaxErrorIsRefusedAndReported) {
    const QString t = QStringLiteral("Gb") + cli->tag();
    const QString src = cli->path(QStringLiteral("bad"));
    write_bytes(src + QStringLiteral("/%1坏.lua").arg(t), "local p = {\nfunction p.x(\nreturn p\n");
    const QString id = cli->import_project(cli_project(
        "以文本更新",
        {{"upload_dir", to_utf8(src)}, {"wikitext_path", to_utf8(src + QStringLiteral("/wt"))}}));
    const CliResult r = cli->run_project(id);
    EXPECT_EQ(r.code, kRunSomeFailed) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("scribunto-lua-error-location"))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("模块:%1坏").arg(t))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("Lua代码有错误"))) << r.dump();
    EXPECT_TRUE(r.has(QStringLiteral("行"))) << r.dump();
    EXPECT_FALSE(cli->page_text(QStringLiteral("模块:%1坏").arg(t)).has_value());
}

}  // namespace
