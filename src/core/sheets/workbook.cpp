#include "sheets/workbook.h"

#include <QFile>

#include "sheets/xls_workbook.h"
#include "sheets/xlsx_workbook.h"

namespace zelvo {

namespace {
// A .xls workbook is read whole; larger files than this are no workbook
// a person edits and would only strain memory.
constexpr qint64 kMaxXlsBytes = 512ll * 1024 * 1024;

bool is_zip(const QByteArray& head) { return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"); }
bool is_compound(const QByteArray& head) { return head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }

QString not_a_workbook()
{
    return QStringLiteral("不是有效的Excel工作簿文件（既不是xlsx也不是xls格式）");
}
}  // namespace

std::unique_ptr<Workbook> open_workbook(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件：%1").arg(file.errorString());
        return nullptr;
    }
    const QByteArray head = file.peek(8);
    if (is_zip(head)) {
        file.close();
        return open_xlsx_file(path, error);
    }
    if (is_compound(head)) {
        if (file.size() > kMaxXlsBytes) {
            *error = QStringLiteral("xls文件过大，已拒绝读取");
            return nullptr;
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            *error = QStringLiteral("读取文件失败：%1").arg(file.errorString());
            return nullptr;
        }
        return open_xls_bytes(bytes, error);
    }
    *error = not_a_workbook();
    return nullptr;
}

std::unique_ptr<Workbook> open_workbook_bytes(const QByteArray& bytes, QString* error)
{
    if (is_zip(bytes)) return open_xlsx_bytes(bytes, error);
    if (is_compound(bytes)) return open_xls_bytes(bytes, error);
    *error = not_a_workbook();
    return nullptr;
}

}  // namespace zelvo
