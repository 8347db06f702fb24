#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "linux_peer.h"

#include "sheets/sheet_reader.h"

namespace zelvo::sheets_test {

using json = nlohmann::ordered_json;

inline QString data_file(const char* name) {
    return QStringLiteral(ZELVO_TEST_DATA_DIR "/sheets/") + QString::fromUtf8(name);
}

// Runs tests/data/sheets/gen.py with Debian's Python; returns its stdout.
inline QByteArray gen(const QStringList& args, int timeout_ms = 120000) {
    const test::PeerRun p =
        test::run_python(QStringList{data_file("gen.py")} + args, {}, timeout_ms);
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.exit_code, 0) << p.err.toStdString();
    return p.out;
}

// Console lines are Chinese; make sure they survive a "C" locale.
inline void utf8_console() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); }

// A comparable picture of a sheet: {"a1", "header", "data": [[key, rows...]]}.
inline json picture(const SheetData& s) {
    json data = json::array();
    for (const KeyRows rows : s.key_rows()) {
        json entry = json::array({rows.key()});
        for (const SheetRow row : rows) entry.push_back(row.to_json());
        data.push_back(entry);
    }
    return json{{"a1", s.a1.toStdString()}, {"header", s.header}, {"data", data}};
}

// What a read has to say: its failure, or its notes one a line.
inline std::string said(const Result<WorkbookSheets>& read) {
    return (read ? read->notes.join(QLatin1Char('\n')) : read.error()).toStdString();
}

}  // namespace zelvo::sheets_test
