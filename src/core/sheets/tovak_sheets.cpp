// The old reader's operations on Tovak; the work is done in old_reader.cpp.
#include "app/tovak.h"
#include "sheets/old_reader.h"

namespace zelvo {

std::optional<QStringList> Tovak::load_xls_sheet_list(const QString& path)
{
    return zelvo::load_xls_sheet_list(path);
}

std::optional<XlsSheet> Tovak::load_xls(const QString& path, const QString& sheet_name, const QString& mode)
{
    return zelvo::load_xls(path, sheet_name, mode);
}

}  // namespace zelvo
