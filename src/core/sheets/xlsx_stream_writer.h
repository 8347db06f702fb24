#pragma once
// An .xlsx workbook written row by row straight into its zip container:
// sheets one after another, rows top to bottom, cells left to right. Only
// the current block of sheet XML, the links of the current sheet and the
// sheet names are held in memory.
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/zip_stream_writer.h"

class QIODevice;

namespace zelvo {

class XlsxStreamWriter {
public:
    static constexpr std::uint32_t kMaxRows = 1048576;
    static constexpr std::uint16_t kMaxCols = 16384;

    enum class Style : std::uint8_t { General = 0, Link = 1, Date = 2, MonthDay = 3 };

    struct Options {
        // zlib level: on sheet XML, 2 takes a fifth of the time of 6 for a file a fifth
        // larger; 1 is no faster and 3 is half again slower.
        int level = 2;
        std::uint64_t zip64_limit = ZipStreamWriter::kZip64Limit;
        std::size_t block = 512 * 1024;  // sheet XML gathered before it is deflated
        bool background = true;          // deflate on a thread of its own
    };

    explicit XlsxStreamWriter(QIODevice* device);
    XlsxStreamWriter(QIODevice* device, const Options& options);
    ~XlsxStreamWriter();
    XlsxStreamWriter(const XlsxStreamWriter&) = delete;
    XlsxStreamWriter& operator=(const XlsxStreamWriter&) = delete;

    // Starts the next sheet, ending the one before. A name the format does
    // not accept (empty, longer than 31 characters, one of \ / : * ? [ ],
    // a control character, an apostrophe at either end, or equal to an
    // earlier name ignoring case) is refused: false with *error set.
    bool add_sheet(const QString& name, QString* error);
    // The used range when the caller knows it before the rows: written as
    // the sheet's <dimension>, which some readers take as a size hint.
    // Call before the first cell of the sheet.
    void set_dimension(std::uint32_t last_row, std::uint16_t last_col);

    // Cells, each after the one before it in reading order; a cell out of
    // that order is dropped (false), which a debug build asserts.
    bool text(std::uint32_t row, std::uint16_t col, std::string_view s,
              Style style = Style::General);
    bool number(std::uint32_t row, std::uint16_t col, double v, Style style = Style::General);
    bool boolean(std::uint32_t row, std::uint16_t col, bool v);
    // A link cell for texts beginning with a link prefix: http(s)://,
    // ftp(s)://, mailto: (shown without the prefix), internal: (a place in
    // the workbook) or external: (a file). False when the format cannot
    // hold the link (address over 2079 characters) or the cell is out of
    // order; nothing is written then.
    bool link(std::uint32_t row, std::uint16_t col, std::string_view url);
    void auto_filter(std::uint32_t last_row, std::uint16_t last_col);

    // Ends the last sheet and writes the workbook parts and the zip's
    // directory. False with *error when writing failed at any point.
    bool finish(QString* error);

    // Serial number of a day in the 1900 date system (with its phantom
    // 29 February 1900, so days from March 1900 on count one more).
    static double date_serial(int y, int m, int d);
    // "B7" for (6, 1).
    static std::string cell_ref(std::uint32_t row, std::uint16_t col);

private:
    struct SheetState;
    struct Feeder;
    void zip_begin(std::string name);
    void zip_end();
    void start_sheet_xml();
    void end_sheet();
    bool open_cell(std::uint32_t row, std::uint16_t col);
    void flush_block();
    void append_ref(std::uint16_t col);

    Options options_;
    ZipStreamWriter zip_;
    std::unique_ptr<Feeder> feeder_;  // after zip_: stops before it goes
    std::vector<QString> names_;
    struct Filter {
        int sheet;
        std::uint32_t last_row;
        std::uint16_t last_col;
    };
    std::vector<Filter> filters_;
    std::unique_ptr<SheetState> sheet_;
    std::string buf_;
};

// Texts as the sheet XML holds them (exposed for tests): &, < and > as
// entities; control characters other than tab and line feed as _xHHHH_;
// an underscore that would start such an escape as _x005F_.
void append_xml_text(std::string& out, std::string_view s);

}  // namespace zelvo
