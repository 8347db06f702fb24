#pragma once
#include <QByteArray>

#include <memory>

#include "sheets/workbook.h"

namespace zelvo {

// Streaming reader of .xlsx workbooks (Office Open XML): the zip container
// through libzip, every XML part through expat, one part at a time, so that
// memory stays near the size of the cells themselves. Documents with a DTD
// are refused (entities are never expanded); inflated parts are bounded.
WorkbookResult open_xlsx_file(const QString& path);
WorkbookResult open_xlsx_bytes(const QByteArray& bytes);

// "_x000D_"-style escapes of OOXML strings, decoded in place.
void decode_ooxml_escapes(std::string& text);

// "2021-03-05" or "2021-03-05T10:30:00[.fff][Z]" as a serial day number of
// the 1900 (or 1904) date system; false when the text is no such date.
bool iso_date_to_serial(const std::string& text, bool date1904, double* serial);

}  // namespace zelvo
