// The streaming workbook engine under the writers: awkward texts, links,
// dates, ranges and the zip container, read back by openpyxl, Python's
// zipfile, LibreOffice and our own reader.
#include <QDir>
#include <QFile>

#include <cmath>
#include <tuple>

#include "sheets/excel_writer.h"
#include "sheets/xlsx_output.h"
#include "sheets/xlsx_stream_writer.h"
#include "sheets/zip_stream_writer.h"
#include "sheets_test_util.h"

namespace zelvo::sheets_test {
namespace {

// The checks are EXPECT and not ASSERT because ASSERT needs a function that returns void. A failed
// script is therefore recorded and its output still returned.
QByteArray check(const QStringList& args) {
    const test::PeerRun p =
        test::run_python(QStringList{data_file("writer_check.py")} + args, {}, 180000);
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.exit_code, 0) << p.err.toStdString();
    return p.out;
}

// The script reports the workbook as JSON: a list of sheets with cells by reference, where "v" is
// the value, "t" the type, "fmt" the number format and "link" and "loc" the hyperlink. Output that
// is not JSON makes parse throw, which ends the test as a failure.
json cells_of(const QString& path) {
    return json::parse(check({QStringLiteral("cells"), path}).toStdString());
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each test gets its own temporary folder through its own fixture, so the fixed file names used
// below cannot clash.
class StreamWriter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { utf8_console(); }
    QTemporaryDir dir;
};

// There are two expected values because the readers differ on escapes: "a\r\nb" comes back from
// openpyxl as "a_x000D_\nb" and from our reader as it was written.
struct TextCase {
    const char* name;
    std::string text;
    json openpyxl;  // what openpyxl reads (it leaves _xHHHH_ escapes as they are)
    json ours;      // what our reader reads
};

TEST_F(StreamWriter, AwkwardTextsReadBackUnchanged) {
    const std::string emoji = "😀";
    // A cell holds 32767 characters, and the cut must count whole characters. Each emoji takes
    // four bytes of UTF-8 and two units of UTF-16, so a limit counted in either of those would
    // shorten this text.
    const std::string cut_emoji = repeat(emoji, 32767);
    // Tab and line feed go through as they are, but a carriage return is escaped, because an XML
    // parser turns a raw one into a line feed. In the look-alike only the underscore of a complete
    // _xHHHH_ form is escaped, so the trailing "_x00" stays untouched.
    const std::vector<TextCase> cases = {
        {"markup", "a&b<c>d\"e'f]]>", "a&b<c>d\"e'f]]>", "a&b<c>d\"e'f]]>"},
        {"controls", std::string("c\x01\x08\x0b\x0c\x0e\x1f|\x7f", 9),
         "c_x0001__x0008__x000B__x000C__x000E__x001F_|\x7f",
         std::string("c\x01\x08\x0b\x0c\x0e\x1f|\x7f", 9)},
        {"carriage return", "a\r\nb", "a_x000D_\nb", "a\r\nb"},
        {"leading blank", " lead", " lead", " lead"},
        {"trailing blank", "trail ", "trail ", "trail "},
        {"leading line feed", "\nnl", "\nnl", "\nnl"},
        {"trailing line feed", "nl\n", "nl\n", "nl\n"},
        {"leading tab", "\tt", "\tt", "\tt"},
        {"inner blanks", "a  b\tc", "a  b\tc", "a  b\tc"},
        // A text that looks like an escape must not turn into the character.
        {"escape look-alike", "_x0041_ and _x00", "_x005F_x0041_ and _x00", "_x0041_ and _x00"},
        {"four-byte UTF-8", "😀𝄞中", "😀𝄞中", "😀𝄞中"},
        {"longer than a cell holds", cut_emoji + "tail", cut_emoji, cut_emoji},
        {"exactly a cell", std::string(32767, 'x'), std::string(32767, 'x'),
         std::string(32767, 'x')},
    };
    json row = json::object(), names = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Case i is named "c" and its number, both in the header and in the row, and is looked up
        // by that name after the reading.
        names.push_back("c" + std::to_string(i));
        row["c" + std::to_string(i)] = cases[i].text;
    }
    const QString path = dir.filePath(QStringLiteral("texts.xlsx"));
    // The key column first, so our reader keys the row by it.
    names.insert(names.begin(), "key");
    row["key"] = "k";
    const SaveResult res = save_to_excel(json{{"T", names}}, json{{"T", {{"k", row}}}}, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();

    const json book = cells_of(path);
    // Python's testzip returns the first damaged member, or None, which arrives here as null, when
    // all checksums fit.
    EXPECT_EQ(book["testzip"], nullptr);
    const json& cells = book["sheets"][0]["cells"];
    auto ours = read_workbook_sheet(path);
    ASSERT_TRUE(ours && ours->sheets.size() == 1);
    const SheetData& sheet = ours->sheets[0].sheet;
    ASSERT_EQ(sheet.key_count(), 1u);
    const json back = sheet.key_rows()[0].front().to_json();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Row 0 holds the headers and column 0 the key, hence row 1 and column i + 1: case 0 is in
        // B2.
        const std::string ref = XlsxStreamWriter::cell_ref(1, static_cast<std::uint16_t>(i + 1));
        ASSERT_TRUE(cells.contains(ref));
        EXPECT_EQ(cells[ref]["v"], cases[i].openpyxl);
        EXPECT_EQ(cells[ref]["t"], "s");
        EXPECT_EQ(back["c" + std::to_string(i)], cases[i].ours);
    }
}

TEST_F(StreamWriter, XmlTextEscapes) {
    std::string out;
    const char raw[] = "<&>\"'_x12AB_ _x12G4_ _x\t\n\r\x00";
    // The literal ends in an explicit zero byte and the terminator behind it. Taking 1 off sizeof
    // drops the terminator alone, so the zero byte reaches the function and must come out as
    // _x0000_. Without a length the string would end before it.
    append_xml_text(out, std::string(raw, sizeof raw - 1));
    EXPECT_EQ(out, "&lt;&amp;&gt;\"'_x005F_x12AB_ _x12G4_ _x\t\n_x000D__x0000_");
}

TEST_F(StreamWriter, CellReferencesAcrossLetterWidths) {
    // Row and column count from 0. One and two letters cover 26 + 676 = 702 columns, so index 701
    // is ZZ and 702 the first with three letters. The last entry is the bottom right cell of the
    // largest sheet.
    const std::vector<std::tuple<std::uint32_t, std::uint16_t, std::string>> cases = {
        {0, 0, "A1"},    {6, 1, "B7"},    {0, 25, "Z1"},    {0, 26, "AA1"},
        {9, 27, "AB10"}, {0, 701, "ZZ1"}, {0, 702, "AAA1"}, {1048575, 16383, "XFD1048576"}};
    for (const auto& [row, col, ref] : cases)
        EXPECT_EQ(XlsxStreamWriter::cell_ref(row, col), ref) << ref;
}

// The shown text and the address are checked apart, since a mail link, a file link or a place in
// the workbook displays something other than its target.
struct LinkCase {
    const char* name;
    std::string text;
    json shown;     // the cell's text
    json target;    // openpyxl's hyperlink target (null: no link or a place in the workbook)
    json location;  // the part after "#", or the place in the workbook
};

TEST_F(StreamWriter, LinksAsSpreadsheetProgramsFollowThem) {
    const std::vector<LinkCase> cases = {
        {"plain", "https://example.org/wiki/页面?a=1&b=2", "https://example.org/wiki/页面?a=1&b=2",
         "https://example.org/wiki/页面?a=1&b=2", nullptr},
        {"unsafe characters escaped", "http://x/a b\"c<d>[e]`^{f}%g%20",
         "http://x/a b\"c<d>[e]`^{f}%g%20", "http://x/a%20b%22c%3cd%3e%5be%5d%60%5e%7bf%7d%25g%20",
         nullptr},
        {"anchor", "http://a/b#c#d", "http://a/b#c#d", "http://a/b", "c#d"},
        {"mail shown without its prefix", "mailto:someone@example.org", "someone@example.org",
         "mailto:someone@example.org", nullptr},
        {"place in the workbook", "internal:'S 1'!A1", "'S 1'!A1", nullptr, "'S 1'!A1"},
        {"file", "external:c:/temp/a b.xlsx#Sheet1!A1", "c:\\temp\\a b.xlsx#Sheet1!A1",
         "file:///c:\\temp\\a%20b.xlsx", "Sheet1!A1"},
        {"ftps", "ftps://x/y", "ftps://x/y", "ftps://x/y", nullptr},
        // A control character in an address would make the workbook unreadable.
        {"control character", std::string("http://x/\x01y"), "http://x/_x0001_y", "http://x/%01y",
         nullptr},
        {"prefix later in the text", "http://x/internal:y?mailto:z", "http://x/internal:y?mailto:z",
         "http://x/internal:y?mailto:z", nullptr},
        {"longest address", "http://x/" + std::string(2070, 'a'),
         "http://x/" + std::string(2070, 'a'), "http://x/" + std::string(2070, 'a'), nullptr},
        {"address too long: text", "http://x/" + std::string(2071, 'a'),
         "http://x/" + std::string(2071, 'a'), nullptr, nullptr},
        {"not a link", "see http://x", "see http://x", nullptr, nullptr},
    };
    // One column, links and texts mixed, and numbers between them.
    json rows = json::object();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row names u before n, but the columns follow the header list, which puts n in A and
        // u in B.
        rows["k" + std::to_string(i)] = {{"u", cases[i].text}, {"n", static_cast<int>(i)}};
    }
    const QString path = dir.filePath(QStringLiteral("links.xlsx"));
    const SaveResult res = save_to_excel(json{{"L", {"n", "u"}}}, json{{"L", rows}}, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    const json book = cells_of(path);
    const json& cells = book["sheets"][0]["cells"];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The header takes the first row and references count from 1, so case 0 is in B2.
        const std::string ref = "B" + std::to_string(i + 2);
        ASSERT_TRUE(cells.contains(ref));
        EXPECT_EQ(cells[ref]["v"], cases[i].shown);
        EXPECT_EQ(cells[ref]["link"], cases[i].target);
        EXPECT_EQ(cells[ref]["loc"], cases[i].location);
        // The number beside each link must be untouched by the links around it.
        EXPECT_EQ(cells["A" + std::to_string(i + 2)]["v"], static_cast<int>(i));
    }
}

TEST_F(StreamWriter, DatesNumbersAndRanges) {
    struct DateCase {
        const char* text;
        const char* iso;
        const char* format;
    };
    // A month and day without a year are stored as a date in 1900, with a format that hides the
    // year. The format is what tells 1月1日 from 1900-1-1, as both hold the same day.
    const std::vector<DateCase> dates = {
        {"1900-1-1", "1900-01-01T00:00:00", "yyyy/m/d"},
        {"1900-02-28", "1900-02-28T00:00:00", "yyyy/m/d"},
        {"1900-3-1", "1900-03-01T00:00:00", "yyyy/m/d"},
        {"2000-2-29", "2000-02-29T00:00:00", "yyyy/m/d"},
        {"9999-12-31", "9999-12-31T00:00:00", "yyyy/m/d"},
        {"1月1日", "1900-01-01T00:00:00", "m\"月\"d\"日\";@"},
        {"2月28日", "1900-02-28T00:00:00", "m\"月\"d\"日\";@"},
        {"3月1日", "1900-03-01T00:00:00", "m\"月\"d\"日\";@"},
        {"12月31日", "1900-12-31T00:00:00", "m\"月\"d\"日\";@"},
    };
    EXPECT_EQ(XlsxStreamWriter::date_serial(1900, 1, 1), 1);
    EXPECT_EQ(XlsxStreamWriter::date_serial(1900, 2, 28), 59);
    // The serial jumps from 59 to 61 because the 1900 date system counts a 29 February 1900 that
    // never existed.
    EXPECT_EQ(XlsxStreamWriter::date_serial(1900, 3, 1), 61);
    EXPECT_EQ(XlsxStreamWriter::date_serial(2021, 3, 5), 44260);
    EXPECT_EQ(XlsxStreamWriter::date_serial(9999, 12, 31), 2958465);

    const std::vector<double> numbers = {
        0.1, 1.0 / 3, 1e300, 5e-324, -0.0, 1e15, 123456789012345678.0, -2.5e-7, 42};
    json rows = json::object();
    // The longer list sets the count of rows, and a row past the end of the shorter one just lacks
    // that cell, so either list can grow alone.
    for (std::size_t i = 0; i < std::max(dates.size(), numbers.size()); ++i) {
        json r = json::object();
        if (i < dates.size()) r["d"] = dates[i].text;
        if (i < numbers.size()) r["n"] = numbers[i];
        rows["k" + std::to_string(i)] = r;
    }
    rows["last"] = {{"x", true}};  // the last row holds a value in a later column only
    const QString path = dir.filePath(QStringLiteral("dates.xlsx"));
    const SaveResult res =
        save_to_excel(json{{"D 'q' x", {"d", "n", "x"}}, {"Second", {"a"}}},
                      json{{"D 'q' x", rows}, {"Second", {{"k", {{"a", 1}}}}}}, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    const json book = cells_of(path);
    const json& sheet = book["sheets"][0];
    const json& cells = sheet["cells"];
    // The date column's header comes out with a "#" before it, the mark under which the reader
    // gives dates as month and day.
    EXPECT_EQ(cells["A1"]["v"], "#d");
    for (std::size_t i = 0; i < dates.size(); ++i) {
        SCOPED_TRACE(dates[i].text);
        const std::string ref = "A" + std::to_string(i + 2);
        EXPECT_EQ(cells[ref]["v"], dates[i].iso);
        EXPECT_EQ(cells[ref]["t"], "d");
        EXPECT_EQ(cells[ref]["fmt"], dates[i].format);
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(numbers[i]);
        // The expected number takes the same way through 16 digits, because some values cannot
        // keep all of theirs: 123456789012345678 is held as 1.234567890123457e+17.
        const json& v = cells["B" + std::to_string(i + 2)]["v"];
        // Sixteen significant digits, as the file has always held them.
        EXPECT_EQ(
            v.get<double>(),
            std::strtod(QString::number(numbers[i], 'g', 16).toLatin1().constData(), nullptr));
    }
    // One header row, nine rows of values and the row "last" make 11, so the reference is C11. The
    // filter and the dimension must reach that far although C is empty in the rows between.
    const std::string last = "C" + std::to_string(std::max(dates.size(), numbers.size()) + 2);
    EXPECT_EQ(cells[last]["v"], true);
    EXPECT_EQ(cells[last]["t"], "b");
    const std::string range = "A1:" + last;
    EXPECT_EQ(sheet["filter"], range);
    EXPECT_EQ(sheet["dimension"], range);
    EXPECT_EQ(book["sheets"][1]["filter"], "A1:A2");
    // The hidden names Excel keeps for the filters, sheet names quoted.
    EXPECT_EQ(book["defined"],
              json::parse(R"([["0","'D ''q'' x'!$A$1:$C$11"],["1","'Second'!$A$1:$A$2"]])"));
    EXPECT_EQ(book["testzip"], nullptr);

    // A second program opens it: LibreOffice's CSV of the first sheet.
    const QString csv = QString::fromUtf8(
        check({QStringLiteral("csv"), path, dir.filePath(QStringLiteral("csv"))}));
    const QStringList lines = csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The empty part after the final line feed is skipped, which leaves the 11 rows of the sheet.
    ASSERT_EQ(lines.size(), 11) << csv.toStdString();
    EXPECT_EQ(lines[0].toStdString(), "#d,n,x");
    // (LibreOffice counts the days before March 1900 one lower than Excel.)
    EXPECT_EQ(lines[3].toStdString(), "1900/3/1,1E+300,");
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("2000/2/29,"))) << lines[4].toStdString();
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("3月1日,"))) << lines[8].toStdString();
    EXPECT_EQ(lines[10].toStdString(), ",,TRUE");
}

TEST_F(StreamWriter, LargeSheetStreamsInBlocks) {
    const int n = 300000;
    json rows = json::object();
    // ordered_json's object is derived from a vector of pairs. Adding through the vector skips the
    // search for an equal key that the object's own insertion makes, which for 300000 members
    // would take quadratic time. Nothing checks for duplicates here, so the keys must be distinct,
    // as "k0", "k1" and so on are.
    auto& members = static_cast<std::vector<std::pair<const std::string, json>>&>(
        rows.get_ref<json::object_t&>());
    members.reserve(n);
    for (int i = 0; i < n; ++i)
        members.emplace_back("k" + std::to_string(i),
                             json{{"t", "页面 " + std::to_string(i)}, {"n", i}});
    const QString path = dir.filePath(QStringLiteral("large.xlsx"));
    const SaveResult res = save_to_excel(json{{"Big", {"t", "n"}}}, json{{"Big", rows}}, path);
    ASSERT_TRUE(res.result) << res.msg.toStdString();
    // The file has no key column of its own, so the texts of column t serve as keys. In mode
    // "noheader" the header cell "t" becomes a key as well, which accounts for the one above n.
    auto back = read_workbook_sheet(
        path, 0, SheetMode::from_words({QStringLiteral("noheader"), QStringLiteral("simple")}));
    ASSERT_TRUE(back && back->sheets.size() == 1);
    const SheetData& sheet = back->sheets[0].sheet;
    ASSERT_TRUE(sheet.find("页面 299999"));
    ASSERT_TRUE(sheet.find("页面 150000"));
    EXPECT_EQ(sheet.key_count(), static_cast<std::size_t>(n) + 1);
    // Python reads all members and compares their checksums, which checks the container without
    // relying on our own reader. The lambda allows the run to be checked and its output kept in a
    // const.
    const QByteArray zip_check = [&] {
        const test::PeerRun p = test::run_python(
            {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), path}, {},
            60000);
        EXPECT_TRUE(p.finished);
        EXPECT_EQ(p.exit_code, 0);
        return p.out;
    }();
    EXPECT_TRUE(zip_check.contains("Done testing")) << zip_check.toStdString();
}

TEST_F(StreamWriter, Zip64RecordsWhenSizesPassTheLimit) {
    // A limit of 1000 bytes puts every part and offset past it in the ZIP64 form.
    const QString path = dir.filePath(QStringLiteral("zip64.xlsx"));
    {
        // The inner block matters: the writer is destroyed first, while its file still exists, and
        // then the file is closed, so the readers below find all bytes on disk.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        XlsxStreamWriter::Options options;
        options.zip64_limit = 1000;
        options.block = 4096;
        XlsxStreamWriter w(&f, options);
        QString error;
        // Cells go to the sheet added last, so all calls for the first sheet, the filter included,
        // come before the second add_sheet.
        ASSERT_TRUE(w.add_sheet(QStringLiteral("大"), &error));
        for (std::uint32_t r = 0; r < 5000; ++r) {
            w.text(r, 0, "row " + std::to_string(r));
            w.number(r, 1, r * 0.5);
        }
        w.link(5000, 0, "https://example.org/");
        w.auto_filter(5000, 1);
        ASSERT_TRUE(w.add_sheet(QStringLiteral("small"), &error));
        w.boolean(0, 0, false);
        ASSERT_TRUE(w.finish(&error)) << error.toStdString();
    }
    const json book = cells_of(path);
    EXPECT_EQ(book["testzip"], nullptr);
    EXPECT_EQ(book["zip64_end"], true);
    const json& cells = book["sheets"][0]["cells"];
    // Rows count from 0 in the writer and from 1 in references: row 4999 is A5000, its number is
    // 4999 * 0.5 = 2499.5, and the link in row 5000 is A5001.
    EXPECT_EQ(cells["A5000"]["v"], "row 4999");
    EXPECT_EQ(cells["B5000"]["v"], 2499.5);
    EXPECT_EQ(cells["A5001"]["link"], "https://example.org/");
    EXPECT_EQ(book["sheets"][1]["cells"]["A1"]["v"], false);
    auto ours = read_workbook_sheet(
        path, 0, SheetMode::from_words({QStringLiteral("noheader"), QStringLiteral("simple")}));
    ASSERT_TRUE(ours && ours->sheets.size() == 1);
    EXPECT_TRUE(ours->sheets[0].sheet.find("row 4999"));
}

TEST_F(StreamWriter, SheetNamesTheFormatRefuses) {
    QFile f(dir.filePath(QStringLiteral("names.xlsx")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    XlsxStreamWriter w(&f);
    QString error;
    // Refused are an empty name, a slash, an apostrophe at either end, 32 characters and a control
    // character. None of these failures may spoil the writer, which goes on to take valid names
    // and finish.
    for (const QString& bad :
         {QString(), QStringLiteral("a/b"), QStringLiteral("'a"), QStringLiteral("a'"),
          QString(32, QLatin1Char('x')), QStringLiteral("a\tb")}) {
        EXPECT_FALSE(w.add_sheet(bad, &error)) << bad.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("工作表名称无效："))) << error.toStdString();
    }
    EXPECT_TRUE(w.add_sheet(QStringLiteral("Ärger"), &error));
    // Names are compared without regard to case, beyond ASCII too, so this counts as a repeat of
    // the name before it.
    EXPECT_FALSE(w.add_sheet(QStringLiteral("äRGER"), &error));
    // 31 characters is the longest name allowed, one less than the length refused above.
    EXPECT_TRUE(w.add_sheet(QString(31, QLatin1Char('x')), &error));
    EXPECT_TRUE(w.finish(&error));
}

TEST_F(StreamWriter, CellsOutOfOrderAreDropped) {
    QFile f(dir.filePath(QStringLiteral("order.xlsx")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    XlsxStreamWriter w(&f);
    QString error;
    ASSERT_TRUE(w.add_sheet(QStringLiteral("S"), &error));
    ASSERT_TRUE(w.text(3, 2, "x"));
    // In a debug build the statement runs in a child process that must die with this message, so
    // the parent's writer is unchanged. With NDEBUG it runs in place, and the inner EXPECT_FALSE
    // checks that the cell is refused.
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(w.text(3, 2, "again")), "reading order");
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(w.number(2, 5, 1)), "reading order");
    // Rows count from 0, so kMaxRows is the first one past the end. This is an ordinary failure in
    // both kinds of build, with no assertion.
    EXPECT_FALSE(w.text(xlsx_out::kMaxRows, 0, "beyond the last row"));
    // The refused cells must not have moved the writer's position: the column after the last
    // accepted cell is still open.
    EXPECT_TRUE(w.text(3, 3, "y"));
    EXPECT_TRUE(w.finish(&error));
}

TEST_F(StreamWriter, FullDiskIsReportedNotHidden) {
    // On Linux this device can be opened, but writing to it fails as on a full disk. Elsewhere the
    // test is skipped.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly)) GTEST_SKIP() << "no /dev/full";
    XlsxStreamWriter w(&full);
    QString error;
    ASSERT_TRUE(w.add_sheet(QStringLiteral("S"), &error));
    // The results of text are left unread on purpose: a caller may write on and learn of the
    // failure at finish. The changing numbers give plenty of data to write, and the largest
    // product, 99999 * 7919, still fits 32 bits.
    for (std::uint32_t r = 0; r < 100000; ++r) w.text(r, 0, "text " + std::to_string(r * 7919));
    EXPECT_FALSE(w.finish(&error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace zelvo::sheets_test
