#include "sheets/workbook.h"

#include <QFile>

#include "sheets/xls_workbook.h"
#include "sheets/xlsx_workbook.h"

namespace zelvo {

namespace {
// A .xls workbook is read whole; larger files than this are no workbook
// a person edits and would only strain memory.
constexpr qint64 kMaxXlsBytes = 512ll * 1024 * 1024;

bool is_zip(const QByteArray& head) {
    return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06");
}
bool is_compound(const QByteArray& head) {
    return head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

QString not_a_workbook() {
    return QStringLiteral("不是有效的Excel工作簿文件（既不是xlsx也不是xls格式）");
}
}  // namespace

WorkbookResult open_workbook(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("无法打开文件：%1").arg(file.errorString())};
    const QByteArray head = file.peek(8);
    if (is_zip(head)) {
        file.close();
        return open_xlsx_file(path);
    }
    if (is_compound(head)) {
        if (file.size() > kMaxXlsBytes) return Failure{QStringLiteral("xls文件过大，已拒绝读取")};
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Failure{QStringLiteral("读取文件失败：%1").arg(file.errorString())};
        return open_xls_bytes(bytes);
    }
    return Failure{not_a_workbook()};
}

WorkbookResult open_workbook_bytes(const QByteArray& bytes) {
    if (is_zip(bytes)) return open_xlsx_bytes(bytes);
    if (is_compound(bytes)) return open_xls_bytes(bytes);
    return Failure{not_a_workbook()};
}

}  // namespace zelvo
