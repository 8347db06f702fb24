// The readers against workbooks made by real programs: LibreOffice (committed
// fixtures, formulas recalculated), openpyxl and xlsxwriter (made at test
// time), and hand-written parts for the corners of the file format.
#include <QDir>

#include "sheets/sheet_values.h"
#include "sheets_test_util.h"
#include "text/json_text.h"

namespace zelvo::sheets_test {
namespace {

// Google Test builds a new fixture for each test, so a workbook written into dir cannot meet one
// from another test, and the folder goes away with the fixture. The codec is set once for the
// suite, before its first test.
class SheetReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { utf8_console(); }
    QTemporaryDir dir;
};

// The last two headers are the numbers 12 and 2.5, not texts, and a sheet's header must keep them
// so. The row maps below name the same columns "12" and "2.5", because the members of a JSON
// object are named by strings.
const json kHeader =
    json::parse(R"(["文本","中文","整数","实数","日期","生日","日期时间","布尔","公式数",
  "公式文本","公式布尔","公式错误","公式空文本","空",12,2.5])");

// The members stand in the order of kHeader. ordered_json keeps an object as a sequence and
// compares it in that order, so the right cells in a different column order would still fail the
// test.
json row2() {
    return json::parse(R"({"文本":"abc","中文":"中文字","整数":42,"实数":3.25,"日期":"2021-03-05",
      "生日":"3月5日","日期时间":"2021-03-06","布尔":true,"公式数":84,"公式文本":"abcx","公式布尔":true,
      "公式错误":7,"公式空文本":"","空":"","12":"q","2.5":"r"})");
}
// The blanks around "spaced" must survive the reading, and a false boolean must come back as false
// and not as the "" of an empty cell.
json row3() {
    return json::parse(
        R"({"文本":"  spaced  ","中文":"第二行","整数":-7,"实数":0.1,"日期":"1999-12-31",
      "生日":"12月25日","日期时间":"2000-01-01","布尔":false,"公式数":-3.5,"公式文本":"第二行","公式布尔":false,
      "公式错误":42,"公式空文本":"","空":"","12":1,"2.5":2})");
}
// Each column is first set to "", which is how a cell without a value reads under a header.
// Assigning to a member that exists keeps its place, so the four values set afterwards leave the
// order of kHeader alone. The parameters are json so that a caller can pass a text, a number or
// "".
json blank_row(const char* text, json second, json big, json small) {
    json r = json::object();
    // value_text gives the member name for a header of any type: 12 becomes "12" and 2.5 becomes
    // "2.5".
    for (const auto& h : kHeader) r[value_text(h)] = "";
    r["文本"] = text;
    r["中文"] = second;
    r["整数"] = big;
    r["实数"] = small;
    return r;
}

// The same cells saved by LibreOffice as .xlsx and as .xls, in the 1900 and
// the 1904 date system, must read alike.
TEST_F(SheetReader, LibreOfficeWorkbooksReadAlikeInBothFormatsAndDateSystems) {
    // 1e20 lies beyond the range of a 64-bit integer and 1.5e-7 is far below one, so both must
    // come back as reals of the same value.
    const json row5 = blank_row("again", "重复", 1e20, 1.5e-7);
    const json row7 = blank_row("three", "", "", "");
    // Rows are grouped under their key in the order the keys first appear. The sheet's keys run
    // 页面1, 3, 页面1, 3, which gives two entries of two rows: row2 and row5 under the text key, row3
    // and row7 under the number.
    const json expected = {{"a1", "模板名"},
                           {"header", kHeader},
                           {"data", json::array({json::array({"页面1", row2(), row5}),
                                                 json::array({3, row3(), row7})})}};
    for (const char* file :
         {"kinds.lo.xlsx", "kinds.lo.xls", "date1904.lo.xlsx", "date1904.lo.xls"}) {
        SCOPED_TRACE(file);
        auto sheets = read_workbook_sheets(data_file(file));
        ASSERT_TRUE(sheets);
        ASSERT_EQ(sheets->sheets.size(), 3u);
        EXPECT_EQ(sheets->sheets[0].name, QStringLiteral("数据"));
        EXPECT_EQ(picture(sheets->sheets[0].sheet), expected);
        // Serial 59 under a "#" header (a 1904 workbook counts it from 1904),
        // and a boolean key.
        const bool is1904 = QString::fromLatin1(file).startsWith(QLatin1String("date1904"));
        // In the 1900 system serial 59 is 28 February. In the 1904 system serial 0 is 1 January,
        // so 31 is 1 February and 59 is 29 February, a day that exists because 1904 is a leap
        // year. The second key must stay the boolean true and not become a text or the number 1.
        EXPECT_EQ(
            picture(sheets->sheets[1].sheet),
            json::parse(
                is1904
                    ? R"({"a1":"Tpl","header":["md"],"data":[["k",{"md":"2月29日"}],[true,{"md":"bool key"}]]})"
                    : R"({"a1":"Tpl","header":["md"],"data":[["k",{"md":"2月28日"}],[true,{"md":"bool key"}]]})"));
        // A sheet without cells still takes its place in the result, with an empty header and no
        // rows, rather than being skipped or making the read fail.
        EXPECT_EQ(picture(sheets->sheets[2].sheet),
                  json::parse(R"({"a1":"","header":[],"data":[]})"));
    }
}

TEST_F(SheetReader, ModesNoheaderSimpleAndOnlyheader) {
    for (const char* file : {"kinds.lo.xlsx", "kinds.lo.xls"}) {
        SCOPED_TRACE(file);
        // The two words combine: "noheader" turns the first row into data, and "simple" keeps one
        // row for a key.
        auto second = read_workbook_sheets(
            data_file(file),
            SheetMode::from_words({QStringLiteral("noheader"), QStringLiteral("simple")}));
        ASSERT_TRUE(second);
        // Columns are now named by their index from 0, with column 0 as the key, so the old A1
        // text "Tpl" becomes a key and "#md" an ordinary value. With no "#" header in force,
        // serial 59 reads as the full date 1900-02-28 instead of 2月28日.
        EXPECT_EQ(
            picture(second->sheets[1].sheet),
            json::parse(
                R"({"a1":"","header":[0,1],"data":[["Tpl",{"1":"#md"}],["k",{"1":"1900-02-28"}],[true,{"1":"bool key"}]]})"));
        // With a sheet index the result holds that one sheet, whatever the workbook's count, so it
        // is found at sheets[0] and not at its index in the file.
        auto only = read_workbook_sheet(data_file(file), 0,
                                        SheetMode::from_word(QStringLiteral("onlyheader")));
        ASSERT_TRUE(only);
        ASSERT_EQ(only->sheets.size(), 1u);
        // The parentheses around the expected value are needed: the preprocessor does not treat
        // braces as grouping, so the commas inside would split the macro's arguments.
        EXPECT_EQ(picture(only->sheets[0].sheet),
                  (json{{"a1", "模板名"}, {"header", kHeader}, {"data", json::array()}}));
        auto simple =
            read_workbook_sheet(data_file(file), 0, SheetMode::from_word(QStringLiteral("simple")));
        ASSERT_TRUE(simple);
        // Key 3 has two rows in the file, row3 and then row7. In mode "simple" the later one
        // replaces the earlier, so a single row is left and its text is "three".
        const std::optional<KeyRows> three =
            simple->sheets[0].sheet.find(3.0);  // 3.0 and 3 are one key
        ASSERT_TRUE(three);
        ASSERT_EQ(three->size(), 1u);
        EXPECT_EQ(three->last()["文本"], "three");
    }
}

// What the page-list and one-cell orders take from a sheet: the sheet names,
// and the key of every row in sheet order, a repeated key again at each row.
TEST_F(SheetReader, SheetNamesAndTheKeysOfEveryRowInSheetOrder) {
    for (const char* file : {"kinds.lo.xlsx", "kinds.lo.xls"}) {
        SCOPED_TRACE(file);
        auto names = read_workbook_sheet_names(data_file(file));
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, (QStringList{QStringLiteral("数据"), QStringLiteral("第二页"),
                                       QStringLiteral("空表")}));
        // The notes list is an output of the read. It must stay empty for a workbook without bad
        // cells; the calls further down pass nullptr because they do not look at notes.
        QStringList notes;
        auto sheet = read_single_sheet(data_file(file), 0, SheetMode(), &notes);
        ASSERT_TRUE(sheet) << sheet.error().toStdString();
        EXPECT_TRUE(notes.isEmpty()) << notes.join(QLatin1Char('\n')).toStdString();
        json keys = json::array();
        // keys_in_row_order gives one entry for a row, not for a key, so k.key() repeats here
        // where key_rows() would give each key once.
        for (const KeyRows& k : sheet->sheet.keys_in_row_order()) keys.push_back(k.key());
        EXPECT_EQ(keys, json::parse(R"(["页面1",3,"页面1",3])"));
        const std::optional<KeyRows> page = sheet->sheet.find("页面1");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->last()["文本"], "again");  // the last row of the key
        // The last row of key 3 is row7, whose cell under the numeric header 12 is empty, so the
        // value is "" and not the 1 that row3 holds there.
        EXPECT_EQ(sheet->sheet.find(3)->last()["12"], "");
        // In mode "simple" each key once.
        auto simple = read_single_sheet(data_file(file), 0,
                                        SheetMode::from_word(QStringLiteral("simple")), nullptr);
        ASSERT_TRUE(simple);
        EXPECT_EQ(simple->sheet.keys_in_row_order().size(), 2u);
        // No such sheet, no such file: a failure that says why.
        auto none = read_single_sheet(data_file(file), 3, SheetMode(), nullptr);
        // Indexes count from 0, so with three sheets the highest valid one is 2, and 3 is the
        // first that must be refused. The message names both the index asked for and the count.
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), QStringLiteral("工作表序号 3 超出范围（共 3 张工作表）"));
    }
    const QString missing = dir.filePath(QStringLiteral("没有.xlsx"));
    // The path lies in the new temporary folder, where nothing was written, so the file is sure to
    // be absent.
    auto names = read_workbook_sheet_names(missing);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), QStringLiteral("[ %1 ] 文件不存在！").arg(missing));
}

// openpyxl and xlsxwriter write the tool's layout: "!" columns and rows,
// "#" month-day columns, typed headers, repeated and numeric keys.
TEST_F(SheetReader, LayoutFromPythonWriters) {
    for (const char* writer : {"layout", "xlsxwriter"}) {
        SCOPED_TRACE(writer);
        const QString path = dir.filePath(QLatin1String(writer) + QStringLiteral(".xlsx"));
        gen({QLatin1String(writer), path});
        auto sheets = read_workbook_sheet(path);
        ASSERT_TRUE(sheets);
        ASSERT_EQ(sheets->sheets.size(), 1u);
        // The "!" columns and rows must not show up in the header or the data. The keys 3 and "3"
        // stay two entries, since a number and a text are different keys. Alice's second row
        // leaves its date columns empty and they read as "".
        EXPECT_EQ(picture(sheets->sheets[0].sheet),
                  json::parse(R"({"a1":"Infobox","header":["name","birthday","date",12,"flag"],
          "data":[["Page A",{"name":"Alice","birthday":"3月5日","date":"2021-03-05","12":"x","flag":true},
                            {"name":"Alice 2","birthday":"","date":"","12":1.5,"flag":false}],
                  [3,{"name":"three","birthday":"2月28日","date":"1900-02-28","12":2,"flag":true}],
                  ["3",{"name":"text three","birthday":"","date":"","12":"","flag":""}]]})"));
    }
}

TEST_F(SheetReader, HandWrittenPartsCoverTheFormatsCorners) {
    const QString path = dir.filePath(QStringLiteral("crafted.xlsx"));
    gen({QStringLiteral("crafted"), path});
    // In mode "noheader" the "#日" of the first row is only a value, so the dates below it come
    // back in full form rather than as month and day.
    auto sheets = read_workbook_sheets(path, SheetMode::from_word(QStringLiteral("noheader")));
    ASSERT_TRUE(sheets);
    ASSERT_EQ(sheets->sheets.size(), 2u);
    EXPECT_EQ(sheets->sheets[0].name, QStringLiteral("手工"));
    // date1904="1": serial 0 is 1 January 1904; t="d" keeps its calendar day;
    // [h]:mm is a date format, "0.00", quoted "day" and a redefined id 22 are not.
    EXPECT_EQ(picture(sheets->sheets[0].sheet),
              json::parse(R"({"a1":"","header":[0,1,2,3,4,5],"data":[
        ["名\r称",{"1":"headerA","2":"#日","3":"n","4":"d","5":"e"}],
        ["富文本",{"1":"公式_x0041_","2":"1904-01-01","3":2.5,"4":"2021-03-05","5":23}],
        ["k3",{"1":2,"2":"","3":"","4":"","5":""}],
        [true,{"1":5,"2":44260,"3":"1904-01-02","4":"","5":""}]]})"));
    // A sheet with nothing but a key column still yields its row: the key 7 with an empty map.
    EXPECT_EQ(picture(sheets->sheets[1].sheet),
              json::parse(R"({"a1":"","header":[0],"data":[[7,{}]]})"));
}

// A one-sheet workbook from hand-written rows; style 1 is a date format.
QString one_sheet(const QTemporaryDir& dir, const QString& rows) {
    // The name is fixed, so a second call with the same dir writes to the same path. A test that
    // needs several workbooks must finish reading one before it makes the next.
    const QString path = dir.filePath(QStringLiteral("rows.xlsx"));
    // After the path, each argument is a part's name, "=" and its content. The rows go into the
    // sheet part as they are, so they must be well-formed XML already. Style 1 is the second xf
    // entry, as the s attribute of a cell counts from 0.
    gen({QStringLiteral("zip"), path,
         QStringLiteral(
             "xl/workbook.xml=<workbook "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"),
         QStringLiteral(
             "xl/_rels/workbook.xml.rels=<Relationships><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
             "worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/></Relationships>"),
         QStringLiteral("xl/styles.xml=<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf "
                        "numFmtId=\"14\"/></cellXfs></styleSheet>"),
         QStringLiteral("xl/worksheets/sheet1.xml=<worksheet><sheetData>%1</sheetData></worksheet>")
             .arg(rows)});
    return path;
}

// One row of cells from column A: numbers as they are, "d:N" a date cell
// with serial N, anything else inline text.
QString row_xml(int r, std::initializer_list<const char*> cells) {
    QString xml = QStringLiteral("<row r=\"%1\">").arg(r);
    int c = 0;
    for (const char* cell : cells) {
        // The column is a single letter, which holds for up to 26 cells. The counter moves on for
        // an empty text too, so "" leaves a gap in the row and the next value still lands in its
        // own column.
        const QString ref = QString(QChar(QLatin1Char('A').unicode() + c++)) + QString::number(r);
        const QString text = QString::fromUtf8(cell);
        bool number = false;
        // Only the flag is wanted. The text itself goes into the cell, so "3.0" stays "3.0" in the
        // XML and the reader gets to see a real, while "#12" does not convert and becomes text.
        text.toDouble(&number);
        if (text.startsWith(QLatin1String("d:")))
            xml += QStringLiteral("<c r=\"%1\" s=\"1\"><v>%2</v></c>").arg(ref, text.mid(2));
        else if (number)
            xml += QStringLiteral("<c r=\"%1\"><v>%2</v></c>").arg(ref, text);
        else if (!text.isEmpty())
            xml +=
                QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, text);
    }
    return xml + QStringLiteral("</row>");
}

// How rows land in the result: repeated keys and names, replaced rows,
// rows cut short by a bad value, sheets that widen or hold no rows.
TEST_F(SheetReader, RowShapes) {
    // Rows go in as XML and the outcome is compared as a picture, so a new shape needs only
    // another entry in the list. An empty mode list means the default mode.
    struct Case {
        const char* name;
        QString rows;
        std::vector<const char*> mode;
        const char* picture;
        int failures;  // "Excel数据读取失败" lines
    };
    // In the first case columns x, y, x hold 1, 2, 3, so x ends as 3 in its first place; headers
    // 12 and "#12" both name the cell "12", and the later column's 5 wins. In the bad value case
    // serial 3000000 lies past 9999-12-31 (2958465), so p's second row stops after a=5 and the 7
    // and 8 are not taken. It still replaces the whole older row: b and c are absent, not "".
    const std::vector<Case> cases = {
        {"a repeated name keeps its first place and the later column's value",
         row_xml(1, {"T", "x", "y", "x", "12", "#12"}) +
             row_xml(2, {"k", "1", "2", "3", "4", "5"}) + row_xml(3, {"m", "", "6"}),
         {},
         R"({"a1":"T","header":["x","y","x",12,"12"],"data":[["k",{"x":3,"y":2,"12":5}],["m",{"x":"","y":6,"12":""}]]})",
         0},
        {"repeated keys keep sheet order in the default mode",
         row_xml(1, {"T", "v"}) + row_xml(2, {"p", "1"}) + row_xml(3, {"q", "2"}) +
             row_xml(4, {"p", "3"}) + row_xml(5, {"r", "4"}) + row_xml(6, {"q", "5"}) +
             row_xml(7, {"p", "6"}),
         {},
         R"({"a1":"T","header":["v"],"data":[["p",{"v":1},{"v":3},{"v":6}],["q",{"v":2},{"v":5}],["r",{"v":4}]]})",
         0},
        {"simple: a key's later row replaces its row in the first one's place",
         row_xml(1, {"T", "v", "w"}) + row_xml(2, {"p", "1", "2"}) + row_xml(3, {"q", "3", "4"}) +
             row_xml(4, {"p", "5"}),
         {"simple"},
         R"({"a1":"T","header":["v","w"],"data":[["p",{"v":5,"w":""}],["q",{"v":3,"w":4}]]})",
         0},
        {"a bad value ends the row; a replacing short row leaves nothing of the old one",
         row_xml(1, {"T", "a", "b", "a", "c"}) + row_xml(2, {"p", "1", "2", "3", "4"}) +
             row_xml(3, {"p", "5", "d:3000000", "7", "8"}) +
             row_xml(4, {"q", "9", "d:1", "10", "11"}),
         {"simple"},
         R"({"a1":"T","header":["a","b","a","c"],"data":[["p",{"a":5}],["q",{"a":10,"b":"1900-01-01","c":11}]]})",
         1},
        {"noheader: rows read before the sheet widened get the later columns empty",
         row_xml(1, {"a"}) + row_xml(2, {"b", "1"}) + row_xml(3, {"a", "2"}) +
             row_xml(4, {"c", "", "", "", "3"}) + row_xml(5, {"a"}),
         {"noheader"},
         R"({"a1":"","header":[0,1,2,3,4],"data":[["a",{"1":"","2":"","3":"","4":""},{"1":2,"2":"","3":"","4":""},
            {"1":"","2":"","3":"","4":""}],["b",{"1":1,"2":"","3":"","4":""}],["c",{"1":"","2":"","3":"","4":3}]]})",
         0},
        {"an empty sheet", QString(), {}, R"({"a1":"","header":[],"data":[]})", 0},
        {"a header-only sheet",
         row_xml(1, {"T", "h1", "!note", "h2"}),
         {},
         R"({"a1":"T","header":["h1","h2"],"data":[]})",
         0},
        {"a header-only sheet without headers",
         row_xml(1, {"T"}),
         {},
         R"({"a1":"T","header":[],"data":[]})",
         0},
        {"the header row is data in noheader",
         row_xml(1, {"T", "h1"}),
         {"noheader"},
         R"({"a1":"","header":[0,1],"data":[["T",{"1":"h1"}]]})",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList words;
        for (const char* w : c.mode) words << QString::fromLatin1(w);
        const QString path = one_sheet(dir, c.rows);
        // The capture has to be ended by GetCapturedStdout before an ASSERT can leave the test, or
        // output would stay redirected. That is why the result is checked after it.
        testing::internal::CaptureStdout();
        auto sheets = read_workbook_sheet(path, 0, SheetMode::from_words(words));
        // The reader prints nothing: its notes are for the caller to show.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(sheets);
        const QString out = sheets->notes.join(QLatin1Char('\n'));
        ASSERT_EQ(sheets->sheets.size(), 1u) << out.toStdString();
        EXPECT_EQ(picture(sheets->sheets[0].sheet), json::parse(c.picture));
        // The count is compared exactly, so a bad value that is reported twice fails as surely as
        // one that is not reported.
        EXPECT_EQ(out.count(QStringLiteral("Excel数据读取失败，请检查")), c.failures)
            << out.toStdString();
    }
}

// Row keys compare by value: the integer 3 and the real 3.0 are one key,
// the text "3" another.
TEST_F(SheetReader, FindComparesKeysByValue) {
    // Three rows share the value 3, written as "3", "3.0" and "3", and one has 0.5, which makes
    // two distinct keys.
    const QString path = one_sheet(
        dir, row_xml(1, {"T", "v"}) + row_xml(2, {"3", "int"}) + row_xml(3, {"3.0", "real"}) +
                 row_xml(4, {"3", "again"}) + row_xml(5, {"0.5", "half"}));
    auto sheets = read_workbook_sheets(path);
    ASSERT_TRUE(sheets && sheets->sheets.size() == 1);
    const SheetData& sheet = sheets->sheets[0].sheet;
    ASSERT_EQ(sheet.key_count(), 2u);
    // These are three different number types inside json: signed, real and unsigned. A lookup by
    // any of them must reach the same three rows in sheet order.
    for (const json& key : {json(3), json(3.0), json(3u)}) {
        SCOPED_TRACE(key.dump());
        const std::optional<KeyRows> rows = sheet.find(key);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 3u);
        EXPECT_EQ(rows->front()["v"], "int");
        EXPECT_EQ(rows->last()["v"], "again");
        EXPECT_EQ(rows->key(), 3);
    }
    ASSERT_TRUE(sheet.find(0.5));
    EXPECT_EQ(sheet.find(0.5)->last()["v"], "half");
    EXPECT_FALSE(sheet.find("3"));
    // A real that is not a key, and a boolean, which must not be matched as a number, both give an
    // empty result.
    EXPECT_FALSE(sheet.find(json(-0.5)));
    EXPECT_FALSE(sheet.find(json(true)));
}

// Rows put together by hand (as the task tests do) keep exactly the cells
// their maps name, in the sheet's key order.
TEST(SheetDataByHand, RowsLackTheCellsTheirMapsLack) {
    // The last argument of add_row tells whether the key's earlier rows are dropped. P is added
    // twice with false and keeps both rows; Q's second row comes with true, so {"a":6} is all that
    // remains.
    SheetData sheet;
    sheet.add_row("P", json{{"a", 1}, {"b", 2}}, false);
    sheet.add_row("Q", json{{"c", 3}}, false);
    sheet.add_row("P", json{{"b", 4}, {"a", 5}}, false);
    sheet.add_row("Q", json{{"a", 6}}, true);
    // The names are listed as they were first met, and "c" stays even though the row that brought
    // it was replaced. P's second row was given as b, a but reads back as a, b.
    EXPECT_EQ(sheet.cell_keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(picture(sheet)["data"],
              json::parse(R"([["P",{"a":1,"b":2},{"a":5,"b":4}],["Q",{"a":6}]])"));
    const SheetRow q = sheet.find("Q")->last();
    // The size counts the cells the row holds, not the sheet's names. For a missing cell find
    // gives nullptr, while the index operator gives a null value, which differs from the "" of an
    // empty cell in a read sheet.
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.find("c"), nullptr);
    EXPECT_TRUE(q["c"].is_null());
    EXPECT_EQ(q.find("zz"), nullptr);
}

// A null text in a case means that the serial must be refused.
TEST(SheetValues, DateRulesAndTextForms) {
    struct Case {
        double serial;
        bool date1904;
        bool lenient;
        const char* text;
    };
    // Serial 59 is taken only when lenient, while 61 passes either way. A fraction just short of
    // midnight shows the rounding: 0.99999768 of a day is 86399.8 seconds and moves to the next
    // day, 0.9999942 is 86399.499 seconds and stays. 2958465 is the last day that converts.
    const Case cases[] = {
        {1, false, true, "1900-01-01"},
        {59, false, true, "1900-02-28"},
        {61, false, true, "1900-03-01"},
        {59, false, false, nullptr},
        {61, false, false, "1900-03-01"},
        {44260.99999768, false, true, "2021-03-06"},
        {44260.9999942, false, true, "2021-03-05"},
        {0, true, false, "1904-01-01"},
        {-1, false, true, nullptr},
        {2958465, false, true, "9999-12-31"},
        {2958466, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        int y = 0, m = 0, d = 0;
        const bool ok = serial_to_date(c.serial, c.date1904, c.lenient, &y, &m, &d);
        EXPECT_EQ(ok, c.text != nullptr);
        // The check on c.text keeps a wrongly accepted serial from being compared with a null
        // pointer; the line above has reported it by then.
        if (ok && c.text) {
            EXPECT_EQ(date_text(y, m, d, false), c.text);
        }
    }
    EXPECT_EQ(date_text(2021, 3, 5, true), "3月5日");
    EXPECT_EQ(shortest_real_text(0.1), "0.1");
    EXPECT_EQ(shortest_real_text(1e20), "1e+20");
    EXPECT_EQ(shortest_real_text(1.5e-7), "1.5e-07");
    // A whole real keeps its ".0", so its text differs from that of the integer 123456.
    EXPECT_EQ(shortest_real_text(123456.0), "123456.0");
    EXPECT_EQ(value_text(json(true)), "True");
}

}  // namespace
}  // namespace zelvo::sheets_test
