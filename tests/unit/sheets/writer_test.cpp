// The workbook writers, read back with our reader and with openpyxl.
#include <QDir>
#include <QFile>

#include "sheets/excel_writer.h"
#include "sheets/xlsx_output.h"
#include "sheets_test_util.h"

namespace zelvo::sheets_test {
namespace {

// Each test gets a fresh fixture object, so its temporary folder is its own and goes away with
// everything in it when the test ends. Tests may therefore reuse file names and look at the whole
// folder's contents.
class Writer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { utf8_console(); }
    // Runs the helper's dump command on the workbook and parses what it prints. The result is an
    // array with one object per sheet in workbook order, whose cells are keyed by reference, such
    // as "A1". Output that is not JSON throws and fails the test.
    json dump(const QString& path) {
        return json::parse(gen({QStringLiteral("dump"), path}).toStdString());
    }
    QTemporaryDir dir;
};

// One value to write, with two expectations, since openpyxl and our reader see the same cell
// differently: a date is a timestamp to the one and a text like "2021-03-05" to the other. With a
// null read_back the kind and format are not compared.
struct CellCase {
    const char* name;
    json value;
    json read_back;    // what openpyxl reads (null: empty cell)
    const char* kind;  // openpyxl data type: n, s, b, d
    const char* format;
    json ours;  // what our reader reads back
};

TEST_F(Writer, CellRulesTable) {
    // The position in this table fixes the column, so the first case lands in column A and serves
    // as the row key on reading back; put new cases after it. The name "month-day" is also
    // compared in the loop below and must change there too. Month-day texts are stored as dates in
    // 1900, which was no leap year, and 2月29日 stays text.
    const std::vector<CellCase> cases = {
        {"leading zeros", "0012", 12, "n", "General", 12},
        {"exponent", "1e3", 1000, "n", "General", 1000},
        {"sign", "-5", -5, "n", "General", -5},
        {"blanks around", " 2.5 ", 2.5, "n", "General", 2.5},
        {"twenty digits", "12345678901234567890", 1.234567890123457e19, "n", "General",
         1.234567890123457e19},
        {"inf", "inf", "inf", "s", "General", "inf"},
        {"Infinity", "Infinity", "Infinity", "s", "General", "Infinity"},
        {"-inf", "-inf", "-inf", "s", "General", "-inf"},
        {"nan", "nan", "nan", "s", "General", "nan"},
        {"overflowing number", "1e999", "1e999", "s", "General", "1e999"},
        {"date", "2021-3-5", "2021-03-05T00:00:00", "d", "yyyy/m/d", "2021-03-05"},
        {"two-digit year", "21-3-5", "21-3-5", "s", "General", "21-3-5"},
        {"invalid date", "2021-2-30", "2021-2-30", "s", "General", "2021-2-30"},
        {"month-day", "3月5日", "1900-03-05T00:00:00", "d", "m\"月\"d\"日\";@", "3月5日"},
        {"29 February", "2月29日", "2月29日", "s", "General", "2月29日"},
        {"list", json::array({"A", "B"}), "['A', 'B']", "s", "General", "['A', 'B']"},
        {"list with apostrophe", json::array({"it's", 1, true, json::object({{"k", "中"}})}),
         "[\"it's\", 1, True, '{\"k\": \"中\"}']", "s", "General",
         "[\"it's\", 1, True, '{\"k\": \"中\"}']"},
        {"mapping", json::object({{"a", 1}, {"b", json::array({1.5, nullptr})}}),
         "{\"a\": 1, \"b\": [1.5, null]}", "s", "General", "{\"a\": 1, \"b\": [1.5, null]}"},
        {"boolean", true, true, "b", "General", true},
        {"real", 1.25, 1.25, "n", "General", 1.25},
        {"NaN real", std::nan(""), "nan", "s", "General", "nan"},
        {"null", nullptr, nullptr, "", "", ""},
        {"empty text", "", nullptr, "", "", ""},
        {"formula-like text", "=1+1", "=1+1", "s", "General", "=1+1"},
        // Texts go inline, row by row: blanks at the ends and line breaks
        // must survive that form as they did the shared string table.
        {"blanks kept", "  a b  ", "  a b  ", "s", "General", "  a b  "},
        {"line break and tab", "一\n二\t三", "一\n二\t三", "s", "General", "一\n二\t三"},
        {"markup characters", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>", "s", "General",
         "<a href=\"x\">&amp;</a>"},
        {"link", "https://example.org/a", "https://example.org/a", "s", "General",
         "https://example.org/a"},
        {"not a link (case)", "HTTP://x", "HTTP://x", "s", "General", "HTTP://x"},
    };
    // Sheets are expected in the order they are inserted here: S/1 becomes book[0] and Empty
    // becomes book[1].
    json headers = json::object();
    json row = json::object();
    json names = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        names.push_back("c" + std::to_string(i));
        row["c" + std::to_string(i)] = cases[i].value;
    }
    // A row entry missing from the header list must not add a column; the filter range checked at
    // the end stops at the last listed one.
    row["not a header"] = "ignored";
    headers["S/1"] = names;
    // Listed with a header but absent from contents: this gives a note and a blank sheet without a
    // filter, not a failure.
    headers["Empty"] = json::array({"x"});
    const json contents = {{"S/1", {{"key", row}}}};
    const QString path =
        dir.filePath(QStringLiteral("sub/dir/out.xlsx"));  // folder made on the way
    // The capture is closed before the first ASSERT, because an early return in between would
    // leave stdout captured for the tests that follow.
    testing::internal::CaptureStdout();
    const SaveResult res = save_to_excel(headers, contents, path);
    // The writer prints nothing: what it has to say comes back in its notes.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string out = res.notes.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    // On success the JSON form carries the result alone; the notes are not part of it.
    EXPECT_EQ(res.to_json(), json::parse(R"({"result":true})"));
    EXPECT_NE(out.find("【Empty】名称没有出现在contents参数中，请检查"), std::string::npos) << out;

    const json book = dump(path);
    ASSERT_EQ(book.size(), 2u);
    // The slash turns into "_1_", so "S/1" becomes "S_1_" followed by "1".
    EXPECT_EQ(book[0]["name"], "S_1_1");
    EXPECT_EQ(book[1]["cells"], json::object());
    EXPECT_EQ(book[1]["filter"], nullptr);
    const json& cells = book[0]["cells"];
    // Column letters from a zero-based index. There is no zero digit, hence the n - 1 in each
    // step: index 28 gives n = 29, then 28 % 26 = 2 for C, n = 28 / 26 = 1 for A, so "AC".
    auto col = [](std::size_t i) {
        std::string s;
        for (std::size_t n = i + 1; n > 0; n = (n - 1) / 26)
            s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
        return s;
    };
    auto ours = read_workbook_sheet(path);
    ASSERT_TRUE(ours && ours->sheets.size() == 1);
    const SheetData& sheet = ours->sheets[0].sheet;
    ASSERT_EQ(sheet.key_count(), 1u);
    const SheetRow back = sheet.key_rows()[0].front();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CellCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string ref = col(i) + "2";
        // The header names the column, with "#" where a month-day date went.
        const std::string header =
            std::string(c.name) == "month-day" ? "#c" + std::to_string(i) : "c" + std::to_string(i);
        EXPECT_EQ(cells[col(i) + "1"]["v"], header);
        // Null and empty text leave no cell at all, yet our reader still gives an empty text for
        // that column.
        if (c.read_back.is_null()) {
            EXPECT_FALSE(cells.contains(ref));
        } else {
            // This has to stop the test when the cell is absent: cells is const, and looking up a
            // missing key with [] on a const json object is undefined.
            ASSERT_TRUE(cells.contains(ref));
            EXPECT_EQ(cells[ref]["v"], c.read_back);
            EXPECT_EQ(cells[ref]["t"], c.kind);
            EXPECT_EQ(cells[ref]["fmt"], c.format);
        }
        // Column A is the row key when read back.
        EXPECT_EQ(i == 0 ? sheet.key_rows()[0].key() : back["c" + std::to_string(i)], c.ours);
    }
    EXPECT_EQ(book[0]["links"], 1);
    // The filter covers the header and the single data row: 29 cases end at column AC, giving
    // "A1:AC2".
    EXPECT_EQ(book[0]["filter"], "A1:" + col(cases.size() - 1) + "2");
}

TEST_F(Writer, SheetNamesAndTheirClashes) {
    // Each forbidden character gets its own digit, so names differing only in such a character,
    // like a/b and a:b, stay different as a_1_b and a_2_b.
    EXPECT_EQ(sheet_name_fix(QStringLiteral("a\\b/c:d*e?f[g]h")),
              QStringLiteral("a_0_b_1_c_2_d_3_e_4_f_5_g_6_h"));
    EXPECT_EQ(sheet_name_fix(QString(40, QChar(0x4E2D))), QString(31, QChar(0x4E2D)));
    // Control characters, U+FFFF and a lone surrogate become one underscore each, while the valid
    // surrogate pair of the emoji survives.
    EXPECT_EQ(sheet_name_fix(QStringLiteral("a\nb\r\tc") + QChar(0xFFFF) + QChar(0xD800) +
                             QStringLiteral("😀")),
              QStringLiteral("a_b__c__😀"));
    // The cut counts code points, not UTF-16 units: 31 emoji are 62 units, and no pair is split.
    EXPECT_EQ(sheet_name_fix(QStringLiteral("😀").repeated(40)).toUcs4().size(), 31);

    // Names equal ignoring case, beyond ASCII too, are refused and no file appears.
    const QString path = dir.filePath(QStringLiteral("clash.xlsx"));
    // The rows are left empty, so the clash of names alone has to cause the refusal.
    const json headers = {{"Ärger", {"a"}}, {"äRGER", {"a"}}};
    const SaveResult res = save_to_excel(
        headers, json::object({{"Ärger", json::object()}, {"äRGER", json::object()}}), path);
    EXPECT_FALSE(res.result);
    EXPECT_TRUE(res.msg.startsWith(QStringLiteral("保存失败，文件可能正在被打开。错误信息：")))
        << res.msg.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // Hidden files are listed too, since a leftover under a dot name would otherwise go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0)
        << "no temporary file left";
}

TEST_F(Writer, UnwritableTargetKeepsTheOldFileAndNamesTheSystemError) {
    const QString folder = dir.filePath(QStringLiteral("taken.xlsx"));
    ASSERT_TRUE(QDir().mkpath(folder));  // a folder where the file should go
    const SaveResult res =
        save_to_excel(json{{"S", {"a"}}}, json{{"S", {{"k", {{"a", 1}}}}}}, folder);
    EXPECT_FALSE(res.result);
    EXPECT_TRUE(res.msg.startsWith(QStringLiteral("保存失败，文件可能正在被打开。错误信息：")));
    // Something must follow the fixed prefix, namely the error text itself.
    EXPECT_GT(res.msg.size(), QStringLiteral("保存失败，文件可能正在被打开。错误信息：").size());
    EXPECT_EQ(res.to_json()["msg"], res.msg.toStdString());

    // The template writer does not make folders.
    const SaveResult t = save_template_to_excel(json{{"T", {"a"}}}, json::object(),
                                                dir.filePath(QStringLiteral("no/such/dir/t.xlsx")));
    EXPECT_FALSE(t.result);
    EXPECT_TRUE(t.msg.startsWith(QStringLiteral("保存失败，文件可能正在被打开。错误信息：")));
}

TEST_F(Writer, LinksBeyondTheSheetLimitBecomeText) {
    json rows = json::object();
    // One row more than the 65530 links Excel allows on a sheet. Row i lands on sheet row i + 2
    // below the header, so the last link, i = 65529, is in A65531 and i = 65530 is the one left
    // over.
    for (int i = 0; i < 65531; ++i)
        rows["k" + std::to_string(i)] = {{"u", "http://example.org/" + std::to_string(i)}};
    const QString path = dir.filePath(QStringLiteral("links.xlsx"));
    const SaveResult res = save_to_excel(json{{"L", {"u"}}}, json{{"L", rows}}, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    const json refs = json::parse(gen({QStringLiteral("hyperlinks"), path}).toStdString());
    ASSERT_EQ(refs.size(), 65530u);
    EXPECT_EQ(refs.back(), "A65531");
    auto back = read_workbook_sheet(
        path, 0, SheetMode::from_words({QStringLiteral("noheader"), QStringLiteral("simple")}));
    ASSERT_TRUE(back && back->sheets.size() == 1);
    EXPECT_TRUE(back->sheets[0].sheet.find("http://example.org/65530"))
        << "the 65531st link is kept as text";
}

TEST_F(Writer, TemplateAnalysisWorkbook) {
    // Infobox and InfoBox are equal ignoring case, Unused has no calls, and the last name has 43
    // characters, so its slash lies beyond the 31 that fit.
    const json header_lists =
        json::parse(R"({"Infobox":["名称","生日","数"],"InfoBox":["x"],"Unused":["y"],
        "A very long template name that is cut/short":["p"]})");
    const json calls = json::parse(R"({
      "Infobox":[{"page_title":"页A","template_data":{"名称":"甲","生日":"3月5日","数":"007"}},
                 {"page_title":"页A","template_data":{"名称":"乙","数":"-5"}},
                 {"page_title":"页B","template_data":{"数":".5","生日":"2021-3-5"}}],
      "InfoBox":[{"page_title":"https://example.org/p","template_data":{"x":"12abc"}}],
      "A very long template name that is cut/short":[{"page_title":"P","template_data":{"p":"1e3"}}]})");
    const QString path = dir.filePath(QStringLiteral("tpl.xlsx"));
    const SaveResult res = save_template_to_excel(header_lists, calls, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    const json book = dump(path);
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[0]["name"], "Infobox");
    // Unlike save_to_excel, which refuses such a clash, the template writer renames the later
    // sheet.
    EXPECT_EQ(book[1]["name"], "2_InfoBox");
    EXPECT_EQ(book[2]["cells"], json::object());
    EXPECT_EQ(book[3]["name"], "A very long template name that ");
    const json& c = book[0]["cells"];
    EXPECT_EQ(c["A1"]["v"], "Infobox");
    EXPECT_EQ(c["B1"]["v"], "__index__");
    // One month-day value is enough to mark the column, although D4 below holds a full date.
    EXPECT_EQ(c["D1"]["v"], "#生日");
    EXPECT_EQ(c["E1"]["v"], "数");
    // The index counts calls within a page: 页A has 1 and 2, and 页B starts again at 1.
    EXPECT_EQ(json({c["B2"]["v"], c["B3"]["v"], c["B4"]["v"]}), json({1, 2, 1}));
    EXPECT_EQ(c["E2"]["v"], 7);
    // Number rules are narrower here than in save_to_excel: "-5" stays text, though "007" and
    // "1e3" still become 7 and 1000.
    EXPECT_EQ(c["E3"]["v"], "-5");
    EXPECT_EQ(c["E4"]["v"], ".5");
    EXPECT_EQ(c["D2"]["fmt"], "m\"月\"d\"日\";@");
    EXPECT_EQ(c["D4"]["fmt"], "yyyy/m/d");
    EXPECT_FALSE(c.contains("D3"));
    EXPECT_EQ(book[0]["filter"], "A1:E4");
    EXPECT_EQ(book[1]["cells"]["A1"]["v"], "InfoBox");
    EXPECT_EQ(book[1]["cells"]["A2"]["link"], "https://example.org/p");
    EXPECT_EQ(book[1]["cells"]["C2"]["v"], "12abc");
    EXPECT_EQ(book[3]["cells"]["A1"]["v"], "A very long template name that is cut/short");
    EXPECT_EQ(book[3]["cells"]["C2"]["v"], 1000);

    // Read back the way the analysis takes over an earlier parameter order.
    auto headers = read_workbook_sheets(path, SheetMode::from_word(QStringLiteral("onlyheader")));
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->sheets.size(), 4u);
    EXPECT_EQ(headers->sheets[0].sheet.a1, QStringLiteral("Infobox"));
    EXPECT_EQ(json(headers->sheets[0].sheet.header),
              json::parse(R"(["__index__","名称","生日","数"])"));
}

TEST_F(Writer, TemplateNamesNeverCostTheWorkbook) {
    // Names the format refuses as sheet names, and two that fix and cut to
    // one name; plus a template of the earlier workbook that has no calls.
    const std::vector<std::string> names = {"Infobox X\n",
                                            "a\tb",
                                            "'quoted'",
                                            "<!--",
                                            "",
                                            std::string(40, 'x'),
                                            std::string(40, 'x') + "y",
                                            "Unused",
                                            "Empty"};
    json header_lists = json::object(), calls = json::object();
    for (const std::string& n : names) {
        header_lists[n] = {"p"};
        // Unused gets no entry in calls, while Empty gets an empty array below; both must end up
        // as blank sheets.
        if (n != "Unused" && n != "Empty")
            calls[n] = {{{"page_title", "P"}, {"template_data", {{"p", "v"}}}}};
    }
    calls["Empty"] = json::array();
    const QString path = dir.filePath(QStringLiteral("odd.xlsx"));
    const SaveResult res = save_template_to_excel(header_lists, calls, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    const json book = dump(path);
    ASSERT_EQ(book.size(), names.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string sheet = book[i]["name"];
        // Names are folded before the insert, which reports false for a duplicate, so two sheets
        // differing only in case fail here.
        EXPECT_TRUE(seen.insert(QString::fromStdString(sheet).toCaseFolded().toStdString()).second);
        EXPECT_FALSE(sheet.empty());
        // The cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative and
        // fail the comparison.
        for (char c : sheet) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        if (names[i] == "Unused" || names[i] == "Empty") {
            // Without calls: an empty sheet, no header row.
            EXPECT_EQ(book[i]["cells"], json::object());
        } else if (!names[i].empty()) {
            // The sheet name may be altered or cut, so A1 is where the exact template name can be
            // recovered.
            EXPECT_EQ(book[i]["cells"]["A1"]["v"], names[i]);  // A1 keeps the name
        }
    }
    EXPECT_EQ(book[0]["name"], "Infobox X_");
    // Excel accepts no apostrophe at either end of a sheet name.
    EXPECT_EQ(book[2]["name"], "_quoted_");
}

TEST(WriterParsers, NumberAndDateTexts) {
    double v = 0;
    // Underflow is accepted as zero, whereas overflow such as "1e999" is kept as text in the table
    // above.
    EXPECT_TRUE(xlsx_out::parse_number_text("1e-999", &v));
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(xlsx_out::parse_number_text("1_000", &v));
    // At least one digit is needed, but none has to follow the point, as "5." shows.
    EXPECT_FALSE(xlsx_out::parse_number_text(".", &v));
    EXPECT_TRUE(xlsx_out::parse_number_text("5.", &v));
    int y, m, d;
    EXPECT_TRUE(xlsx_out::parse_iso_like_date("2020-02-29", &y, &m, &d));
    // The day is checked against the year: 2020 has a 29 February and 2021 has none.
    EXPECT_FALSE(xlsx_out::parse_iso_like_date("2021-02-29", &y, &m, &d));
    EXPECT_FALSE(xlsx_out::parse_iso_like_date("2021-013-01", &y, &m, &d));
    EXPECT_TRUE(xlsx_out::parse_month_day("03月05日", &m, &d));
    EXPECT_FALSE(xlsx_out::parse_month_day("13月1日", &m, &d));
}

}  // namespace
}  // namespace zelvo::sheets_test
