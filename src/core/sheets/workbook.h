#pragma once
#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "sheets/cell_grid.h"
#include "text/result.h"

namespace zelvo {

// A workbook opened for reading, .xlsx or .xls alike. Sheet names come in
// workbook order. Errors are Chinese texts meant for the user. Not
// thread-safe; one object per reading.
class Workbook {
public:
    virtual ~Workbook() = default;
    virtual const std::vector<QString>& sheet_names() const = 0;
    // Reads all cells of a sheet into a fresh grid and finishes it; fails
    // when the sheet is damaged, too large or refused. The grid may refer to
    // the workbook's strings: it must not outlive it.
    virtual Result<void> read_sheet(std::size_t index, SheetGrid& grid) = 0;
};

using WorkbookResult = Result<std::unique_ptr<Workbook>>;

// Opens a workbook by its content (zip container: .xlsx; compound file:
// .xls), whatever the file name says.
WorkbookResult open_workbook(const QString& path);
// The same for bytes in memory (used by the fuzz targets).
WorkbookResult open_workbook_bytes(const QByteArray& bytes);

}  // namespace zelvo
