// The last step of reading a workbook, shared by the sheet fuzzers: the
// bytes go through the public reader (which reads from a path) in every
// mode, and every key, row and cell of the result is walked through the
// same views the tasks use.
#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "sheets/sheet_reader.h"

namespace zelvo::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void walk(const SheetData& sheet, bool simple) {
    std::size_t keys = 0;
    for (const KeyRows rows : sheet.key_rows()) {
        ++keys;
        // NaN never equals itself and so never finds its entry.
        if (rows.key() == rows.key()) {
            const std::optional<KeyRows> found = sheet.find(rows.key());
            check(found && found->key() == rows.key() && found->size() == rows.size());
        }
        std::size_t n = 0;
        nlohmann::ordered_json first, last;
        for (const SheetRow row : rows) {
            ++n;
            last = row.to_json();
            if (n == 1) first = last;
            std::size_t cells = 0;
            for (const SheetCell cell : row) {
                // A lookup costs the row's width: a few per row keep wide
                // sheets fast.
                if (++cells <= 4) check(row.find(cell.key) == &cell.value);
            }
            check(cells == row.size() && cells <= sheet.cell_keys().size());
            check(last.size() == cells);
        }
        check(n == rows.size() && n > 0 && (!simple || n == 1));
        check(first == rows.front().to_json() && last == rows.last().to_json());
    }
    check(keys == sheet.key_count());
}

inline void read_as_records(const std::uint8_t* data, std::size_t size) {
    static const QString path = [] {
        // The reader's console lines would drown the fuzzer's own.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        return QDir::temp().filePath(QStringLiteral("zelvo-sheets-fuzz-%1").arg(::getpid()));
    }();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const SheetMode modes[] = {
        SheetMode(), SheetMode::from_word(QStringLiteral("simple")),
        SheetMode::from_word(QStringLiteral("noheader")),
        SheetMode::from_words({QStringLiteral("noheader"), QStringLiteral("simple")})};
    for (const SheetMode& mode : modes) {
        const auto sheets = read_workbook_sheets(path, mode);
        if (!sheets) break;
        for (const NamedSheet& s : sheets->sheets) walk(s.sheet, mode.simple);
    }
}

}  // namespace zelvo::fuzz
