// read_file: the four encodings in order, byte-order marks, line ends, and
// content that fits none.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include "text/read_file.h"

using namespace zelvo;

namespace {
QByteArray encode(const char* codec, const QString& text) {
    return QTextCodec::codecForName(codec)->fromUnicode(text);
}
QByteArray utf16le(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}
QByteArray utf16be(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}
}  // namespace

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    bool ok;
    QString text;
};

class ReadFile : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReadFile, DecodesOrRefuses) {
    const DecodeCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    const auto [text, ok] = read_file(path);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, c.text);
}

const QString kChinese = QStringLiteral("模块:数据\n第二行 ≈ ok");
// 繁體 in Big5 whose bytes are not valid GB18030 (0x80 trail bytes): A4 A4 is
// valid GBK, so use a sequence with a trail byte GB18030 rejects in that spot.
const QByteArray kBig5Only = QByteArray::fromHex("a4a4a4e5a67ba6a1ffff");

INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadFile,
    ::testing::Values(
        DecodeCase{"utf8", kChinese.toUtf8(), true, kChinese},
        DecodeCase{"utf8_bom", QByteArray("\xEF\xBB\xBF") + kChinese.toUtf8(), true, kChinese},
        DecodeCase{"gbk_through_gb18030", encode("GBK", kChinese), true, kChinese},
        DecodeCase{"utf16le_bom", QByteArray("\xFF\xFE") + utf16le(kChinese), true, kChinese},
        DecodeCase{"utf16be_bom", QByteArray("\xFE\xFF") + utf16be(kChinese), true, kChinese},
        DecodeCase{"crlf_and_lone_cr", QByteArray("a\r\nb\rc\n"), true,
                   QStringLiteral("a\nb\nc\n")},
        DecodeCase{"empty", QByteArray(), false, QString()},
        // Odd length: not UTF-16; 0xFF is neither UTF-8 nor GB18030 nor Big5.
        DecodeCase{"nothing_fits", QByteArray("\xFF\xFF\xFF", 3), false, QString()},
        // A lone low surrogate as UTF-16 LE after bytes that are not UTF-8/GB18030.
        DecodeCase{"lone_surrogate", QByteArray("\xFF\xFF\x00\xDC", 4), false, QString()},
        DecodeCase{"utf8_encoded_surrogate_is_not_utf8", QByteArray("\xED\xA0\x80\x41", 4), true,
                   QString(QChar(0xA0ED)) + QChar(0x4180)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileMore, WithoutAByteOrderMarkUtf16IsLittleEndian) {
    // Bytes that are neither UTF-8 nor GB18030, of even length.
    const QByteArray bytes = QByteArray("\xFF\x4E\x2D\x4E", 4);
    const auto [text, ok] = decode_text(bytes);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text, QString(QChar(0x4EFF)) + QChar(0x4E2D));
}

TEST(ReadFileMore, MissingFileAndFolder) {
    QTemporaryDir dir;
    EXPECT_FALSE(read_file(dir.filePath(QStringLiteral("nope.txt"))).second);
    EXPECT_FALSE(read_file(dir.path()).second);
}

TEST(ReadFileMore, FilesDifferingOnlyInLineEndsReadEqual) {
    EXPECT_EQ(decode_text("x\r\ny\r\n").first, decode_text("x\ny\n").first);
}

TEST(CheckFolder, ModesAndFailures) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a/b/c/out.xlsx"));
    check_folder(file, 1);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b/c"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(file));
    check_folder(dir.filePath(QStringLiteral("x/y")));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("x/y"))).isDir());
    check_folder(QStringLiteral("bare.xlsx"), 1);  // no folder: ignored
    check_folder(QString());
    // A file in the way: ignored without a message.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    check_folder(dir.filePath(QStringLiteral("blocker/inner/f.txt")), 1);
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("blocker/inner"))).exists());
}
