#pragma once
#include <QByteArray>

#include <memory>

#include "sheets/workbook.h"

namespace zelvo {

// Reader of .xls workbooks in the BIFF8 format (Excel 97 to 2003 and what
// other programs write as "Excel 97-2003"), inside their compound-file
// container. Older BIFF versions and encrypted workbooks are refused with a
// message. Every offset and sector chain is checked against the file, so a
// damaged file fails cleanly.
WorkbookResult open_xls_bytes(const QByteArray& bytes);

}  // namespace zelvo
