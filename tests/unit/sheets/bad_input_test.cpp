// Damaged, hostile and oversized workbooks: each gives the readers' failure
// result and a message on the console, never a crash or unbounded memory.
#include <QFile>

#include <functional>

#include "sheets/workbook.h"
#include "sheets_test_util.h"

namespace zelvo::sheets_test {
namespace {

// Each part is given to the generator as one string, the path inside the zip, "=", then the
// content. The sheet is found through two steps: r:id "rId1" here names the Relationship of that
// Id in kWorkbookRels, whose Target leads to the part that sheet_part writes.
const char* kWorkbookXml =
    "xl/workbook.xml=<workbook "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* kWorkbookRels =
    "xl/_rels/workbook.xml.rels=<Relationships><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";

// The rows go in as they are, so the caller writes finished XML, with its own escapes and cell
// types.
QString sheet_part(const QString& rows) {
    return QStringLiteral(
               "xl/worksheets/sheet1.xml=<worksheet><sheetData>%1</sheetData></worksheet>")
        .arg(rows);
}

// gtest builds a new fixture for each test, so each test has its own directory, removed with the
// fixture; the cases within one test share it. The members are public because the case lambdas
// reach them through a BadInput&, and protected members could not be used that way from the
// subclasses that TEST_F makes.
class BadInput : public ::testing::Test {
public:
    static void SetUpTestSuite() { utf8_console(); }
    // An existing file of that name is emptied first, so a loop may use one name for all its
    // cases. The QFile closes when the function returns, so the bytes are written out before the
    // caller opens the path.
    QString write(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString zip(const char* name, const QStringList& parts) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        gen(QStringList{QStringLiteral("zip"), path} + parts);
        return path;
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QTemporaryDir dir;
};

// False: the workbook as a whole cannot be opened and the result tests false. Empty: the workbook
// opens but its sheet fails, so the result tests true and holds no sheets.
enum class Outcome { False, Empty };

struct Case {
    const char* name;
    // Makes the file and returns its path. It runs inside the loop, so a case's file does not
    // exist before its turn.
    std::function<QString(BadInput&)> make;
    Outcome outcome;
    const char* message;
};

TEST_F(BadInput, XlsxFailuresGiveTheReadersResultAndAMessage) {
    // Half of this file is no longer a readable zip, since the record that leads to a zip's
    // directory stands at the end.
    const QByteArray good = read(data_file("kinds.lo.xlsx"));
    const std::vector<Case> cases = {
        {"missing file", [](BadInput& t) { return t.dir.filePath(QStringLiteral("nope.xlsx")); },
         Outcome::False, "文件不存在！"},
        {"not a zip", [](BadInput& t) { return t.write("text.xlsx", "just text"); }, Outcome::False,
         "文件打开失败！错误："},
        {"truncated", [&](BadInput& t) { return t.write("cut.xlsx", good.left(good.size() / 2)); },
         Outcome::False, "文件打开失败！错误："},
        {"no workbook part",
         [](BadInput& t) { return t.zip("nowb.xlsx", {QStringLiteral("a.xml=<a/>")}); },
         Outcome::False, "工作簿部件"},
        {"missing sheet part",
         [](BadInput& t) {
             // The relationship still points to worksheets/sheet1.xml, which is not among the
             // parts, so the workbook opens and the failure comes with the sheet.
             return t.zip("nosheet.xlsx",
                          {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels)});
         },
         Outcome::Empty, "部件不存在"},
        {"DTD with entities",
         [](BadInput& t) {
             // Fully expanded, b would be four times the eight characters of a, just 32, so size
             // is no reason to refuse it: the expected message is about the DTD itself.
             return t.zip(
                 "dtd.xlsx",
                 {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
                  QStringLiteral(
                      "xl/worksheets/sheet1.xml=<!DOCTYPE w [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
                      "\"&a;&a;&a;&a;\">]>"
                      "<worksheet><sheetData><row><c "
                      "t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>")});
         },
         Outcome::Empty, "DTD"},
        {"column beyond XFD",
         [](BadInput& t) {
             // XFD is column 16384 (24 * 676 + 6 * 26 + 4), so XFE is the first column outside the
             // sheet.
             return t.zip(
                 "wide.xlsx",
                 {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
                  sheet_part(QStringLiteral("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"))});
         },
         Outcome::Empty, "超出工作表范围"},
        {"row beyond 1048576",
         [](BadInput& t) {
             // One row past the last; row 1048576 itself must be read, as
             // DuplicatedOutOfOrderCellsAndTheLastRowOfASheet checks.
             return t.zip("long.xlsx",
                          {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
                           sheet_part(QStringLiteral(
                               "<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"))});
         },
         Outcome::Empty, "超出工作表范围"},
        {"bad shared string index",
         [](BadInput& t) {
             // Index 5 has nothing to point to, as no shared string part is given.
             return t.zip("sst.xlsx",
                          {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
                           sheet_part(QStringLiteral("<row><c t=\"s\"><v>5</v></c></row>"))});
         },
         Outcome::Empty, "共享字符串"},
        {"decompression bomb",
         [](BadInput& t) {
             const QString p = t.dir.filePath(QStringLiteral("bomb.xlsx"));
             gen({QStringLiteral("bomb"), p});
             return p;
         },
         Outcome::Empty, "解压后过大"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(*this);
        // The file is made before the capture starts, so the generator's output cannot get into
        // it. gtest allows one capture of stdout at a time, so it must be ended before the next
        // case begins.
        testing::internal::CaptureStdout();
        auto one = read_workbook_sheet(path);
        // The reader prints nothing; the caller shows what it says.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string out = said(one);
        if (c.outcome == Outcome::False) {
            EXPECT_FALSE(one);
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(one);
            EXPECT_TRUE(one->sheets.empty());
            EXPECT_NE(out.find("读取EXCEL文件发生错误，请检查工作薄中的格式是否符合规范。（"),
                      std::string::npos)
                << out;
        }
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Reading a single sheet has no empty result to fall back on: it must test false in the
        // Empty cases as well.
        EXPECT_FALSE(read_single_sheet(path, 0, SheetMode(), nullptr));
    }
}

TEST_F(BadInput, DuplicatedOutOfOrderCellsAndTheLastRowOfASheet) {
    // The last possible row comes first in the XML and the header row after it, so rows have to be
    // placed by number. B1 occurs twice and the later "h2" wins. A1 is not there, so a1 is "". The
    // million empty rows in between give no records, which leaves one, with the key "last" and 9
    // under h2.
    const QString path =
        zip("edge.xlsx",
            {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
             sheet_part(QStringLiteral(
                 "<row r=\"1048576\"><c r=\"A1048576\" t=\"inlineStr\"><is><t>last</t></is></c><c "
                 "r=\"B1048576\"><v>9</v></c></row>"
                 "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>h</t></is></c><c r=\"B1\" "
                 "t=\"inlineStr\"><is><t>h2</t></is></c></row>"))});
    auto sheets = read_workbook_sheet(path);
    ASSERT_TRUE(sheets);
    ASSERT_EQ(sheets->sheets.size(), 1u);
    EXPECT_EQ(picture(sheets->sheets[0].sheet),
              json::parse(R"({"a1":"","header":["h2"],"data":[["last",{"h2":9}]]})"));
}

// Rows are turned into records while the sheet streams in; wherever that
// cannot hold (rows out of order, rows that widen a "noheader" sheet, a
// fault after a bad row key) the result and message are those of reading
// the whole sheet first.
TEST_F(BadInput, StreamedRowsReadAsTheWholeSheet) {
    struct StreamCase {
        const char* name;
        const char* rows;
        // Words for SheetMode::from_words. Without "simple" rows with the same key are collected,
        // so key 3 in the third case holds both 30 and 40; with it the later row replaces the
        // earlier, so key 1 in the second case keeps 7.
        std::vector<const char*> mode;
        const char* picture;  // null: the sheet fails with message
        // Must be set where picture is null, since the loop then builds a std::string from it.
        const char* message;
    };
    // In the first case row 4 reaches column D, so the header becomes 0 to 3 and the rows already
    // read get "" up to column 3; C2 is given as 3 and then as 4, and 4 stays; the absent row 3
    // gives no record. In the third case the XML order is 1, 3, 2, 4, yet the records follow the
    // row numbers, so key 2 comes before key 3.
    const std::vector<StreamCase> cases = {
        {"noheader rows widen, cells repeat and come out of order",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
         "<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"A2\"><v>2</v></c><c "
         "r=\"C2\"><v>4</v></c></row>"
         "<row r=\"4\"><c r=\"A4\"><v>5</v></c><c r=\"D4\" "
         "t=\"inlineStr\"><is><t>d</t></is></c></row>",
         {"noheader"},
         R"({"a1":"","header":[0,1,2,3],"data":[[1,{"1":"","2":"","3":""}],[2,{"1":"","2":4,"3":""}],[5,{"1":"","2":"","3":"d"}]]})",
         nullptr},
        {"noheader simple: the replacing row is padded too",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>1</v></c><c "
         "r=\"B2\"><v>7</v></c></row>"
         "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"C3\"><v>8</v></c></row>",
         {"noheader", "simple"},
         R"({"a1":"","header":[0,1,2],"data":[[1,{"1":7,"2":""}],[2,{"1":"","2":8}]]})",
         nullptr},
        {"a row after later rows",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>k</t></is></c><c r=\"B1\" "
         "t=\"inlineStr\"><is><t>v</t></is></c></row>"
         "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><v>30</v></c></row>"
         "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>20</v></c></row>"
         "<row r=\"4\"><c r=\"A4\"><v>3</v></c><c r=\"B4\"><v>40</v></c></row>",
         {},
         R"({"a1":"k","header":["v"],"data":[[2,{"v":20}],[3,{"v":30},{"v":40}]]})",
         nullptr},
        {"a date as row key",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
         "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\" "
         "t=\"d\"><v>2021-03-05</v></c></row>",
         {},
         nullptr,
         "第3行A列是日期"},
        {"damage after a date as row key reports the damage",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>k</t></is></c></row>"
         "<row r=\"2\"><c r=\"A2\" t=\"d\"><v>2021-03-05</v></c></row><row r=\"3\"><c "
         "r=\"3A\"><v>1</v></c></row>",
         {},
         nullptr,
         "单元格位置“3A”无效"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            zip("stream.xlsx", {QLatin1String(kWorkbookXml), QLatin1String(kWorkbookRels),
                                sheet_part(QString::fromUtf8(c.rows))});
        QStringList words;
        for (const char* w : c.mode) words << QString::fromLatin1(w);
        testing::internal::CaptureStdout();
        auto sheets = read_workbook_sheet(path, 0, SheetMode::from_words(words));
        // The reader prints nothing; the caller shows what it says.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string out = said(sheets);
        // A failed sheet still gives a result that tests true; it only holds no sheets, as the
        // else branch checks.
        ASSERT_TRUE(sheets);
        if (c.picture) {
            ASSERT_EQ(sheets->sheets.size(), 1u) << out;
            EXPECT_EQ(picture(sheets->sheets[0].sheet), json::parse(c.picture));
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(sheets->sheets.empty());
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            // Where damage follows the date key, the date must not be reported at all: reading the
            // whole sheet first would meet the bad position "3A" before any row became a record.
            if (std::string(c.message).find("A列是日期") == std::string::npos) {
                EXPECT_EQ(out.find("A列是日期"), std::string::npos) << out;
            }
        }
    }
}

// A damaged deflate stream inside an otherwise good file.
TEST_F(BadInput, DamagedDeflateStream) {
    QByteArray bytes = read(data_file("kinds.lo.xlsx"));
    // In a zip the name stands in the local header just before the part's data, and again in the
    // directory at the end, so the first hit is the one by the data. The name is 24 bytes long, so
    // starting at 40 leaves it and the header fields before it as they were.
    const int at = bytes.indexOf("xl/worksheets/sheet1.xml");
    ASSERT_GT(at, 0);
    for (int i = at + 40; i < at + 400 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const QString path = write("deflate.xlsx", bytes);
    testing::internal::CaptureStdout();
    auto sheets = read_workbook_sheet(path);
    // The reader prints nothing; the caller shows what it says.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string out = said(sheets);
    // Either kind of failure will do, since the changed bytes may run past this part's data into
    // the next entries. What counts is that no sheet comes back and that there is a message.
    EXPECT_TRUE(!sheets || sheets->sheets.empty()) << out;
    EXPECT_FALSE(out.empty());
}

// .xls: chains that loop or leave the file, older formats, encryption, truncation.
TEST_F(BadInput, XlsContainerAndRecordDamage) {
    const QByteArray good = read(data_file("kinds.lo.xls"));
    // Reads four bytes, lowest first. The cast to uchar matters where char is signed: a byte of
    // 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher bytes.
    auto u32 = [](const QByteArray& b, int off) {
        return static_cast<quint32>(static_cast<uchar>(b[off])) |
               (static_cast<quint32>(static_cast<uchar>(b[off + 1])) << 8) |
               (static_cast<quint32>(static_cast<uchar>(b[off + 2])) << 16) |
               (static_cast<quint32>(static_cast<uchar>(b[off + 3])) << 24);
    };
    auto put32 = [](QByteArray& b, int off, quint32 v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The stream name as UTF-16, two bytes for each letter. The length is given because the
    // constructor would otherwise stop at the first zero byte.
    const QByteArray name = QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
    const int entry = good.indexOf(name);
    ASSERT_GT(entry, 0);
    // A directory entry of the compound file begins with its name and holds the number of the
    // stream's first sector at offset 116.
    const quint32 start = u32(good, entry + 116);
    // The header's list of allocation table sectors starts at 0x4C. Sector n lies at (n + 1) *
    // 512, as the header takes the first 512 bytes. The loop case makes the table entry of start
    // point to start itself; this needs start below 128, the number of four-byte entries in one
    // sector.
    const quint32 fat0 = u32(good, 0x4C);

    struct XlsCase {
        const char* name;
        std::function<void(QByteArray&)> patch;
        const char* message;
    };
    const std::vector<XlsCase> cases = {
        {"chain loops",
         [&](QByteArray& b) { put32(b, static_cast<int>((fat0 + 1) * 512 + 4 * start), start); },
         "扇区链出现循环"},
        {"chain leaves the file", [&](QByteArray& b) { put32(b, entry + 116, 0x00FFFFF0u); },
         "扇区链指向文件之外"},
        {"BIFF5 stream name",
         [&](QByteArray& b) {
             // The new name is padded with zeros to the same 16 bytes, so no later offset moves.
             b.replace(entry, 16, QByteArray("B\0o\0o\0k\0\0\0\0\0\0\0\0\0", 16));
             // The length of the name in bytes, with its closing zero: four letters and the zero,
             // two bytes each.
             b[entry + 64] = 10;
         },
         "Excel 5.0/95"},
        {"truncated", [&](QByteArray& b) { b.truncate(b.size() / 2); }, "xls"},
        {"not BIFF8",
         [&](QByteArray& b) {
             // The first record of the stream, reached without following the chain. That works for
             // a stream of at least 4096 bytes, since shorter ones are kept in the mini stream.
             // After the record's four header bytes comes the version, set here to 0x0500, low
             // byte first.
             const int off = static_cast<int>((start + 1) * 512);
             b[off + 4] = 0x00;
             b[off + 5] = 0x05;
         },
         "Excel 5.0/95"},
        {"encrypted",
         [&](QByteArray& b) {
             const int off = static_cast<int>((start + 1) * 512);
             // A record is two bytes of type, two of length and then the body, so the next begins
             // at 4 plus the length. Reading the low byte is enough for a body under 256 bytes.
             // Only the type is replaced; length and body stay, so the records after it still line
             // up.
             const int second = off + 4 + static_cast<uchar>(b[off + 2]);  // the record after BOF
             b[second] = 0x2F;
             b[second + 1] = 0x00;
         },
         "加密"},
    };
    for (const XlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that one patch does not carry over into the next.
        QByteArray bytes = good;
        c.patch(bytes);
        const QString path = write("bad.xls", bytes);
        testing::internal::CaptureStdout();
        auto sheets = read_workbook_sheet(path);
        EXPECT_FALSE(read_workbook_sheet_names(path));
        // The reader prints nothing; the caller shows what it says.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string out = said(sheets);
        EXPECT_TRUE(!sheets || sheets->sheets.empty());
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The same bytes opened from memory must fail too, with an error text in the result.
        const WorkbookResult book = open_workbook_bytes(bytes);
        EXPECT_FALSE(book.ok());
        EXPECT_FALSE(book.error().isEmpty());
    }
}

}  // namespace
}  // namespace zelvo::sheets_test
