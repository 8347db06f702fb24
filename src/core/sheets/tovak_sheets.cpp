// The old reader's operations on SettingsFile; the work is done in old_reader.cpp.
#include "app/settings_file.h"
#include "sheets/keyed_sheet_reader.h"

namespace zelvo {

std::optional<QStringList> SettingsFile::read_sheet_names(const QString& path)
{
    return zelvo::read_sheet_names(path);
}

std::optional<KeyedSheet> SettingsFile::read_keyed_sheet(const QString& path, const QString& sheet_name, const QString& mode)
{
    return zelvo::read_keyed_sheet(path, sheet_name, mode);
}

}  // namespace zelvo
