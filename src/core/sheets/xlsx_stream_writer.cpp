/*
 * Streams an .xlsx workbook, a ZIP of XML parts, to a device without holding the sheets in memory.
 * Cells are appended as XML to buf_, which goes in blocks through the Feeder to the ZIP writer, on
 * a second thread if the options ask for it. What the format wants after the rows, such as links
 * and the filter, waits in SheetState until end_sheet(); sheet names and filter ranges wait until
 * finish() writes the parts that describe the workbook. The order of calls is add_sheet(), cells
 * in reading order, the next add_sheet(), and finish() once at the end.
 */
#include "sheets/xlsx_stream_writer.h"

#include <QDateTime>

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace zelvo {

namespace {

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::size_t kMaxUrlChars = 2079;  // the longest address a link of the format holds

// 1: the byte needs a look in text content; 2: also in attribute values.
const std::array<std::uint8_t, 256> kSpecial = [] {
    std::array<std::uint8_t, 256> t{};
    // Carriage return stays marked here while tab and newline are released below. An XML parser
    // turns a raw carriage return into a newline, so it is written as _x000D_ to survive.
    for (int c = 0; c < 0x20; ++c) t[c] = 2;
    t['\t'] = t['\n'] = 0;
    t['&'] = t['<'] = t['>'] = 2;
    // Only text content looks at underscores, where "_xHHHH_" is an escape that has to be told
    // apart from the same characters typed by a user.
    t['_'] = 1;
    t['"'] = 3;  // attributes only
    return t;
}();

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four upper-case hex digits between "_x" and "_": 13 gives "_x000D_".
void append_hex4(std::string& out, unsigned v) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "_x";
    out.push_back(kHex[(v >> 12) & 0xF]);
    out.push_back(kHex[(v >> 8) & 0xF]);
    out.push_back(kHex[(v >> 4) & 0xF]);
    out.push_back(kHex[v & 0xF]);
    out.push_back('_');
}

// The escaped form of one byte that the XML cannot hold as it is.
void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            append_hex4(out, c);
    }
}

// An attribute value: markup characters as entities, control characters
// (which no XML 1.0 document may hold) as _xHHHH_.
void append_attr(std::string& out, std::string_view s) {
    // run is the start of the stretch not copied yet. Ordinary bytes are appended in one piece
    // when a special byte or the end is reached, not one by one.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((kSpecial[c] & 2) == 0) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        append_escape(out, c);
    }
    out.append(s.data() + run, s.size() - run);
}

// Counts code points by skipping the continuation bytes 10xxxxxx, since the address limit is in
// characters and the strings are UTF-8.
std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Link addresses escaped the way spreadsheet programs write them; a "%"
// that already starts an escape stays as it is.
std::string escape_url(std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        bool esc = c < 0x20;
        switch (c) {
            case ' ':
            case '"':
            case '<':
            case '>':
            case '[':
            case ']':
            case '`':
            case '^':
            case '{':
            case '}':
                esc = true;
                break;
            case '%':
                // "50%" becomes "50%25", while "a%20b" is left alone because two hex digits
                // follow. The bound on i + 2 keeps the look-ahead inside the string.
                esc = !(i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]));
                break;
            default:
                break;
        }
        if (esc) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Lighter than escape_url(): blanks, quotes and brackets stay, because a location may hold a sheet
// name that has to match as written.
std::string escape_controls(std::string_view s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// A text shorter than the prefix simply compares unequal, as substr() cuts at the end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// display is the text the cell shows, target the address stored in the sheet's relationships, and
// location the place inside the target. An internal link has no target.
struct LinkParts {
    bool internal = false;
    std::string display, target, location;
};

bool link_parts(std::string_view url, LinkParts* out) {
    std::string address;
    if (starts_with(url, "internal:")) {
        out->internal = true;
        // 9 is the length of "internal:". "internal:Sheet2!A1" gives "Sheet2!A1" for both display
        // and location. If there is a "#", only what follows it becomes the location, and the part
        // before it counts just for the length check.
        out->display = std::string(url.substr(9));
        address = out->display;
        const std::size_t hash = address.find('#');
        out->location = hash == std::string::npos ? address : address.substr(hash + 1);
        if (hash != std::string::npos) address.resize(hash);
        out->location = escape_controls(out->location);
        return utf8_chars(address) <= kMaxUrlChars;
    }
    const bool external = starts_with(url, "external:");
    if (external) {
        // A file: Windows separators, as the programs that follow such links expect.
        out->display = std::string(url.substr(9));
        for (char& c : out->display)
            if (c == '/') c = '\\';
        address = out->display;
    } else {
        // The cell shows a mail address without its scheme, while the target keeps "mailto:" so
        // that it still opens as mail.
        out->display = std::string(starts_with(url, "mailto:") ? url.substr(7) : url);
        address = std::string(url);
    }
    // "external:docs/a.xlsx#Sheet1!B2" has become "docs\a.xlsx#Sheet1!B2" by now; it splits into
    // the address "docs\a.xlsx" and the location "Sheet1!B2". The display keeps both.
    const std::size_t hash = address.find('#');
    if (hash != std::string::npos) {
        out->location = escape_controls(std::string_view(address).substr(hash + 1));
        address.resize(hash);
    }
    if (utf8_chars(address) > kMaxUrlChars) return false;
    if (external) {
        if (address.find(':') != std::string::npos || address.find("\\\\") != std::string::npos)
            address = "file:///" + address;  // a drive or a network share
        else if (starts_with(address, ".\\"))
            address.erase(0, 2);
    }
    out->target = escape_url(address);
    return true;
}

// Expects a finite value: Sheet::number() sends NaN and infinities elsewhere, and to_chars would
// write them as words that are no number in the file.
void append_number(std::string& out, double v) {
    // The longest result, such as "-1.234567890123457e-300", takes 23 characters, so to_chars
    // cannot run out of room and its error code is not looked at.
    char buf[32];
    char* end;
    if (v == 0) {
        out += std::signbit(v) ? "-0" : "0";
        return;
    }
    // Below 1e15 a whole number fits a long long exactly, so it can be written as an integer.
    // Other values keep 16 digits, which writes the sum 0.1 + 0.2 as 0.3.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v)).ptr;
    } else {
        // 16 significant digits, as spreadsheet writers have always put
        // numbers into the file (and what Excel shows of them).
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 16).ptr;
    }
    out.append(buf, static_cast<std::size_t>(end - buf));
}

std::string range_ref(std::uint32_t r0, std::uint16_t c0, std::uint32_t r1, std::uint16_t c1) {
    std::string a = XlsxStreamWriter::cell_ref(r0, c0);
    // A range of one cell is written "A1", not "A1:A1".
    if (r0 == r1 && c0 == c1) return a;
    return a + ":" + XlsxStreamWriter::cell_ref(r1, c1);
}

// Puts "$" before the letters and before the digits: row 11, column 27 is "AB12" and becomes
// "$AB$12".
std::string abs_ref(std::uint32_t row, std::uint16_t col) {
    const std::string r = XlsxStreamWriter::cell_ref(row, col);
    const std::size_t digits = r.find_first_of("0123456789");
    return "$" + r.substr(0, digits) + "$" + r.substr(digits);
}

}  // namespace

// Appends s as element content. The quote is skipped because it only matters inside attributes. An
// underscore is escaped only where a full "_xHHHH_" follows, so "_x0041_" is written as
// "_x005F_x0041_" and reads back unchanged.
void append_xml_text(std::string& out, std::string_view s) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((kSpecial[c] & 3) == 0 || c == '"') continue;
        if (c == '_') {
            // "_x0041_" in a text would read back as "A": its underscore is escaped.
            if (!(i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) &&
                  is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_'))
                continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        append_escape(out, c);
    }
    out.append(s.data() + run, s.size() - run);
}

// What is known of the sheet being written. It exists from add_sheet() to end_sheet(), and a null
// sheet_ means that no sheet is open and cells are refused.
struct XlsxStreamWriter::SheetState {
    int index = 0;  // 1-based
    bool xml_started = false;
    bool has_dimension = false;
    std::string dimension;
    // -1 stands for no row yet, so that row 0 counts as a new row when its first cell comes.
    std::int64_t row = -1;   // the open row
    int col = -1;            // the last cell of the open row
    std::string row_number;  // of the open row, 1-based
    bool has_filter = false;
    std::uint32_t filter_row = 0;
    std::uint16_t filter_col = 0;
    struct Link {
        std::string ref, location, display;
        // The 1-based position in rel_targets, which is also the number in "rId1" and so on; 0
        // marks an internal link, which needs no relationship.
        int rel = 0;
    };
    std::vector<Link> links;
    std::vector<std::string> rel_targets;
};

// Hands the zip its work in order, on a thread of its own when asked:
// deflating a block then overlaps with building the next one. A few
// blocks at most wait, so memory stays bounded however large the sheet.
struct XlsxStreamWriter::Feeder {
    enum class Kind { Begin, Data, End };
    struct Job {
        Kind kind;
        std::string text;
    };
    // Counts Data jobs only. A block counts until it has been written, so the one being deflated
    // is included; Begin and End carry little and never wait for room.
    static constexpr std::size_t kMaxQueued = 3;

    Feeder(ZipStreamWriter& z, bool threaded) : zip(z) {
        // Started in the body, when the mutex, the conditions and the queue are already
        // constructed.
        if (threaded) worker = std::thread([this] { run(); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined on
    // this path too.
    ~Feeder() { drain(); }

    // Waits until every job is done; the zip is the caller's again.
    void drain() {
        // Does nothing without a worker or on a second call. After the join, submit() takes the
        // inline path, so later jobs would run on the caller's thread.
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m);
            // stop does not discard work: run() leaves its loop only once the queue is empty as
            // well.
            stop = true;
        }
        work.notify_one();
        worker.join();
    }

    // Kind::Data takes the text over and leaves an empty buffer in its place.
    void submit(Kind kind, std::string& text) {
        if (!worker.joinable()) {
            // Without a worker the job runs at once, and the string is moved back and cleared so
            // that its memory serves for the next block.
            Job job{kind, std::move(text)};
            run_job(job);
            text = std::move(job.text);
            text.clear();
            return;
        }
        std::unique_lock<std::mutex> lock(m);
        if (kind == Kind::Data) {
            // Holds the producer back while three blocks are pending, which is what bounds the
            // memory when deflating is slower than building rows.
            room.wait(lock, [this] { return queued < kMaxQueued; });
            ++queued;
        }
        jobs.push_back(Job{kind, std::move(text)});
        text = std::string();
        // Buffers the worker has emptied come back with their capacity, so blocks go round between
        // the two threads instead of being allocated anew.
        if (!spare.empty()) {
            text = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();
        work.notify_one();
    }

private:
    // Results are not looked at here; finish() asks the zip once, at the end, whether it all went
    // well.
    void run_job(Job& job) {
        switch (job.kind) {
            case Kind::Begin:
                zip.begin(job.text);
                break;
            case Kind::Data:
                zip.write(job.text);
                break;
            case Kind::End:
                zip.end();
                break;
        }
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m);
                work.wait(lock, [this] { return stop || !jobs.empty(); });
                // The wait ends on stop or on work, so an empty queue here means stop was set and
                // nothing is left to do.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs without the lock, so the producer can queue more while this block is deflated.
            run_job(job);
            {
                std::lock_guard<std::mutex> lock(m);
                if (job.kind == Kind::Data) {
                    // Lowered only after the write. clear() keeps the capacity, which is the point
                    // of handing the string to spare.
                    --queued;
                    job.text.clear();
                    spare.push_back(std::move(job.text));
                }
            }
            room.notify_one();
        }
    }

    ZipStreamWriter& zip;
    std::mutex m;
    std::condition_variable work, room;
    std::deque<Job> jobs;
    std::vector<std::string> spare;
    std::size_t queued = 0;
    bool stop = false;
    std::thread worker;
};

XlsxStreamWriter::XlsxStreamWriter(QIODevice* device) : XlsxStreamWriter(device, Options{}) {}

// feeder_ keeps a reference to zip_ and may use it from its thread, so zip_ has to be declared
// before it in the class: it is then built first and destroyed last.
XlsxStreamWriter::XlsxStreamWriter(QIODevice* device, const Options& options)
    : options_(options),
      zip_(device, options.level, options.zip64_limit),
      feeder_(std::make_unique<Feeder>(zip_, options.background)) {
    // A flush is considered between rows only, so the buffer may run past the block size by a row;
    // the extra 64 KiB leaves room for that without growing.
    buf_.reserve(options_.block + 64 * 1024);
}

// The name is taken by value because submit() moves the string out of the variable it is given.
void XlsxStreamWriter::zip_begin(std::string name) { feeder_->submit(Feeder::Kind::Begin, name); }

void XlsxStreamWriter::zip_end() {
    std::string none;
    feeder_->submit(Feeder::Kind::End, none);
}

// Defined here because SheetState and Feeder are complete types only in this file, and their
// unique_ptr members need that to delete them.
XlsxStreamWriter::~XlsxStreamWriter() = default;

namespace {

// "A" for column 0, "AB" for column 27.
void append_column_letters(std::string& out, std::uint16_t col) {
    if (col < 26) {
        out.push_back(static_cast<char>('A' + col));
        return;
    }
    // Letters form a base-26 count without a zero, last letter first. Column 27 starts with c =
    // 28, gives "B", goes on with c = 1, gives "A", and is turned round to "AB". Four letters are
    // enough for any 16-bit column.
    char letters[4];
    int n = 0;
    for (unsigned c = col + 1u; c > 0; c = (c - 1) / 26)
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0) out.push_back(letters[--n]);
}

}  // namespace

std::string XlsxStreamWriter::cell_ref(std::uint32_t row, std::uint16_t col) {
    std::string s;
    append_column_letters(s, col);
    // The 64-bit sum keeps the largest row value from wrapping to 0.
    s += std::to_string(row + 1ull);
    return s;
}

// Uses the row number kept as text by open_cell(), so the digits are made once a row and not for
// each cell.
void XlsxStreamWriter::append_ref(std::uint16_t col) {
    append_column_letters(buf_, col);
    buf_ += sheet_->row_number;
}

// Days in the 1900 date system: 1900-01-01 is 1, 1900-02-28 is 59, 1900-03-01 is 61 and 2024-01-01
// is 45292. Expects a valid date from 1900 on, as text_rule() delivers.
double XlsxStreamWriter::date_serial(int y, int m, int d) {
    // Days since 1970-01-01 of a proleptic Gregorian date.
    auto days = [](long long yy, unsigned mm, unsigned dd) {
        // Years are counted from March, so the leap day falls at the end of a year and the month
        // lengths follow one formula: March starts at day 0, April at (153 + 2) / 5 = 31.
        yy -= mm <= 2;
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (mm > 2 ? mm - 3 : mm + 9) + 2) / 5 + dd - 1;
        // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to
        // 1970-01-01.
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468;
    };
    long long serial =
        days(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - days(1899, 12, 31);
    if (serial > 59) ++serial;  // the 1900 system counts a 29 February 1900
    return static_cast<double>(serial);
}

// The name is checked in full before end_sheet() runs, so a refused name leaves the current sheet
// open and unchanged.
bool XlsxStreamWriter::add_sheet(const QString& name, QString* error) {
    // Converted to code points, so a character outside the basic plane counts once towards the 31.
    const QVector<uint> cps = name.toUcs4();
    bool ok = !name.isEmpty() && cps.size() <= 31 && !name.startsWith(QLatin1Char('\'')) &&
              !name.endsWith(QLatin1Char('\''));
    for (uint c : cps)
        if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '[' ||
            c == ']')
            ok = false;
    // Names that differ only in case, such as "Data" and "data", clash in a workbook.
    const QString key = name.toCaseFolded();
    for (const QString& n : names_)
        if (n.toCaseFolded() == key) ok = false;
    if (!ok) {
        *error = QStringLiteral("工作表名称无效：%1").arg(name);
        return false;
    }
    end_sheet();
    names_.push_back(name);
    sheet_ = std::make_unique<SheetState>();
    sheet_->index = static_cast<int>(names_.size());
    // The number in the part name is the position in names_ plus one. finish() builds the same
    // names for the relationships and content types, so the two must agree.
    zip_begin("xl/worksheets/sheet" + std::to_string(sheet_->index) + ".xml");
    return true;
}

// Takes 0-based positions. The range stands before the rows in the XML, so a call after the first
// cell is too late and is ignored.
void XlsxStreamWriter::set_dimension(std::uint32_t last_row, std::uint16_t last_col) {
    if (!sheet_ || sheet_->xml_started) return;
    sheet_->has_dimension = true;
    sheet_->dimension = range_ref(0, 0, last_row, last_col);
}

// Runs at the first cell, or in end_sheet() for a sheet without cells, which leaves time for
// set_dimension(). The schema fixes the order of these elements, and only the first sheet is
// marked as the selected tab.
void XlsxStreamWriter::start_sheet_xml() {
    SheetState& s = *sheet_;
    s.xml_started = true;
    buf_ += kXmlHead;
    buf_ += "<worksheet xmlns=\"";
    buf_ += kMainNs;
    buf_ += "\" xmlns:r=\"";
    buf_ += kRelNs;
    buf_ += "\">";
    if (s.has_dimension) buf_ += "<dimension ref=\"" + s.dimension + "\"/>";
    buf_ += s.index == 1
                ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
    buf_ += "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
}

void XlsxStreamWriter::flush_block() {
    if (buf_.empty()) return;
    feeder_->submit(Feeder::Kind::Data, buf_);
    // The buffer that comes back may be a new one without capacity; a reused one is usually large
    // enough already.
    if (buf_.capacity() < options_.block) buf_.reserve(options_.block + 64 * 1024);
}

// Starts the cell and leaves its "<c" tag open, so the caller must add the attributes, the ">" and
// the closing tag. A refused cell adds nothing to buf_, which lets callers carry on after false.
bool XlsxStreamWriter::open_cell(std::uint32_t row, std::uint16_t col) {
    if (!sheet_ || row >= kMaxRows || col >= kMaxCols) return false;
    SheetState& s = *sheet_;
    if (!s.xml_started) start_sheet_xml();
    // Rows go straight into the stream, so there is no way back to an earlier one. Skipped rows
    // and columns are fine and are simply absent; a repeated cell is refused.
    if (static_cast<std::int64_t>(row) < s.row ||
        (row == s.row && static_cast<int>(col) <= s.col)) {
        assert(!"cells must come in reading order");
        return false;
    }
    if (row != s.row) {
        if (s.row >= 0) buf_ += "</row>";
        // Between rows is the only point where cells trigger a flush, so a very wide row makes a
        // block larger than options_.block.
        if (buf_.size() >= options_.block) flush_block();
        s.row = row;
        s.row_number = std::to_string(row + 1ull);
        buf_ += "<row r=\"";
        buf_ += s.row_number;
        buf_ += "\">";
    }
    s.col = col;
    buf_ += "<c r=\"";
    append_ref(col);
    buf_.push_back('"');
    return true;
}

// Texts are stored inline in the cell. That avoids a table of shared strings, which would have to
// stay in memory until the last sheet.
bool XlsxStreamWriter::text(std::uint32_t row, std::uint16_t col, std::string_view s, Style style) {
    if (!open_cell(row, col)) return false;
    if (style != Style::General) {
        buf_ += " s=\"";
        // The value of the style is the index into cellXfs in styles.xml, so the enum and the list
        // in finish() must keep the same order. Writing one character allows the indexes 0 to 9.
        buf_.push_back(static_cast<char>('0' + static_cast<int>(style)));
        buf_.push_back('"');
    }
    // Blanks at either end are kept only when the text says so.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (!s.empty() && (blank(s.front()) || blank(s.back())))
        buf_ += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    else
        buf_ += " t=\"inlineStr\"><is><t>";
    append_xml_text(buf_, s);
    buf_ += "</t></is></c>";
    return true;
}

// Dates come through here too: they are plain serial numbers, and only the style makes them show
// as dates.
bool XlsxStreamWriter::number(std::uint32_t row, std::uint16_t col, double v, Style style) {
    if (!open_cell(row, col)) return false;
    if (style != Style::General) {
        buf_ += " s=\"";
        buf_.push_back(static_cast<char>('0' + static_cast<int>(style)));
        buf_.push_back('"');
    }
    buf_ += "><v>";
    append_number(buf_, v);
    buf_ += "</v></c>";
    return true;
}

bool XlsxStreamWriter::boolean(std::uint32_t row, std::uint16_t col, bool v) {
    if (!open_cell(row, col)) return false;
    buf_ += v ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
    return true;
}

bool XlsxStreamWriter::link(std::uint32_t row, std::uint16_t col, std::string_view url) {
    if (!sheet_) return false;
    LinkParts parts;
    // Checked before the cell is opened, so a link that is too long leaves the position free for a
    // text cell.
    if (!link_parts(url, &parts)) return false;
    if (!text(row, col, parts.display, Style::Link)) return false;
    SheetState::Link l;
    l.ref = cell_ref(row, col);
    l.location = std::move(parts.location);
    if (parts.internal) {
        l.display = std::move(parts.display);
    } else {
        // Each link gets its own relationship, repeated addresses included. The size after the
        // push is the 1-based id that end_sheet() writes as "rId".
        sheet_->rel_targets.push_back(std::move(parts.target));
        l.rel = static_cast<int>(sheet_->rel_targets.size());
    }
    sheet_->links.push_back(std::move(l));
    return true;
}

// Only remembers the range, since the element belongs after the rows; a second call replaces the
// first.
void XlsxStreamWriter::auto_filter(std::uint32_t last_row, std::uint16_t last_col) {
    if (!sheet_) return;
    sheet_->has_filter = true;
    sheet_->filter_row = last_row;
    sheet_->filter_col = last_col;
}

// Closes the open sheet and does nothing if there is none. The schema wants the filter, the links
// and the margins after sheetData, in this order.
void XlsxStreamWriter::end_sheet() {
    if (!sheet_) return;
    SheetState& s = *sheet_;
    if (!s.xml_started) start_sheet_xml();
    if (s.row >= 0) buf_ += "</row>";
    buf_ += "</sheetData>";
    if (s.has_filter)
        buf_ += "<autoFilter ref=\"" + range_ref(0, 0, s.filter_row, s.filter_col) + "\"/>";
    if (!s.links.empty()) {
        buf_ += "<hyperlinks>";
        for (const auto& l : s.links) {
            buf_ += "<hyperlink ref=\"";
            buf_ += l.ref;
            buf_.push_back('"');
            if (l.rel) {
                buf_ += " r:id=\"rId";
                buf_ += std::to_string(l.rel);
                buf_.push_back('"');
            }
            // An internal link always gets a location, even an empty one; an external link gets
            // one only if its address had something after "#".
            if (!l.location.empty() || !l.rel) {
                buf_ += " location=\"";
                append_attr(buf_, l.location);
                buf_.push_back('"');
            }
            if (!l.rel) {
                buf_ += " display=\"";
                append_attr(buf_, l.display);
                buf_.push_back('"');
            }
            buf_ += "/>";
            // A sheet can have tens of thousands of links, so the list is sent in blocks like the
            // rows.
            if (buf_.size() >= options_.block) flush_block();
        }
        buf_ += "</hyperlinks>";
    }
    buf_ +=
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/>"
        "</worksheet>";
    flush_block();
    zip_end();
    // The relationships are a part of their own and can begin only when the sheet's part has
    // ended, as the parts go into the zip one after another.
    if (!s.rel_targets.empty()) {
        zip_begin("xl/worksheets/_rels/sheet" + std::to_string(s.index) + ".xml.rels");
        buf_ += kXmlHead;
        buf_ += "<Relationships xmlns=\"";
        buf_ += kPkgRelNs;
        buf_ += "\">";
        for (std::size_t i = 0; i < s.rel_targets.size(); ++i) {
            buf_ += "<Relationship Id=\"rId" + std::to_string(i + 1) +
                    "\" "
                    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                    "hyperlink\" Target=\"";
            append_attr(buf_, s.rel_targets[i]);
            buf_ += "\" TargetMode=\"External\"/>";
            if (buf_.size() >= options_.block) flush_block();
        }
        buf_ += "</Relationships>";
        flush_block();
        zip_end();
    }
    // Keep the filter for the workbook's defined names.
    if (s.has_filter) filters_.push_back({s.index - 1, s.filter_row, s.filter_col});
    sheet_.reset();
}

// Closes the last sheet, then writes the parts that need the full list of sheets. Call it once,
// after the last cell.
bool XlsxStreamWriter::finish(QString* error) {
    // A workbook holds at least one sheet.
    if (names_.empty()) {
        QString ignored;
        add_sheet(QStringLiteral("Sheet1"), &ignored);
    }
    end_sheet();
    const std::string main_ns = kMainNs;
    // Relies on buf_ being empty at the start, which end_sheet() and each earlier part ensure by
    // flushing; left-over text would land in the wrong part.
    auto part = [&](const char* name, const std::string& xml) {
        zip_begin(name);
        buf_ += xml;
        flush_block();
        zip_end();
    };

    std::string wb = std::string(kXmlHead) + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" +
                     kRelNs + "\"><workbookPr/><bookViews><workbookView/></bookViews><sheets>";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        wb += "<sheet name=\"";
        append_attr(wb, names_[i].toStdString());
        // Sheet i gets the id i + 1 here and the same rId in workbook.xml.rels below, which ties
        // the name to its file.
        wb += "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) +
              "\"/>";
    }
    wb += "</sheets>";
    if (!filters_.empty()) {
        // Excel keeps the range of each auto-filter as a hidden name.
        wb += "<definedNames>";
        for (const auto& f : filters_) {
            // Quotes inside the name are doubled: a sheet named Q1's with a filter to C10 gives
            // 'Q1''s'!$A$1:$C$10.
            std::string quoted = "'";
            for (char c : names_[static_cast<std::size_t>(f.sheet)].toStdString()) {
                quoted.push_back(c);
                if (c == '\'') quoted.push_back('\'');
            }
            quoted += "'!";
            std::string abs = abs_ref(0, 0);
            if (f.last_row != 0 || f.last_col != 0) abs += ":" + abs_ref(f.last_row, f.last_col);
            wb += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" +
                  std::to_string(f.sheet) + "\" hidden=\"1\">";
            append_xml_text(wb, quoted + abs);
            wb += "</definedName>";
        }
        wb += "</definedNames>";
    }
    wb += "</workbook>";
    part("xl/workbook.xml", wb);

    std::string rels = std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRelNs + "\">";
    for (std::size_t i = 0; i < names_.size(); ++i)
        rels += "<Relationship Id=\"rId" + std::to_string(i + 1) +
                "\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" "
                "Target=\"worksheets/sheet" +
                std::to_string(i + 1) + ".xml\"/>";
    // The styles take the first id after the sheets, so it cannot collide with theirs.
    rels +=
        "<Relationship Id=\"rId" + std::to_string(names_.size() + 1) +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/></Relationships>";
    part("xl/_rels/workbook.xml.rels", rels);

    // The entries of cellXfs are, from 0: plain, link, yyyy/m/d date and month-day date. Ids from
    // 164 on are free for custom number formats. The first two fills have to be "none" and
    // "gray125", as Excel reserves these places.
    part("xl/styles.xml",
         std::string(kXmlHead) + "<styleSheet xmlns=\"" + main_ns +
             "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy/m/d\"/>"
             "<numFmt numFmtId=\"165\" formatCode=\"m&quot;月&quot;d&quot;日&quot;;@\"/></numFmts>"
             "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
             "val=\"2\"/></font>"
             "<font><u/><sz val=\"11\"/><color rgb=\"FF0563C1\"/><name val=\"Calibri\"/><family "
             "val=\"2\"/></font>"
             "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
             "<borders "
             "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
             "borderId=\"0\"/>"
             "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" "
             "applyFill=\"0\" "
             "applyBorder=\"0\" applyAlignment=\"0\" applyProtection=\"0\"/></cellStyleXfs>"
             "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
             "xfId=\"0\"/>"
             "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\"/>"
             "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
             "applyNumberFormat=\"1\"/>"
             "</cellXfs><cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" "
             "builtinId=\"0\"/>"
             "<cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/></cellStyles>"
             "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>");

    // Taken once, so the created and modified times are the same.
    const std::string now = QDateTime::currentDateTimeUtc()
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                                .toStdString();
    part("docProps/core.xml",
         std::string(kXmlHead) +
             "<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
             "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
             "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
             now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
             "</dcterms:modified></cp:coreProperties>");
    part("docProps/app.xml",
         std::string(kXmlHead) +
             "<Properties "
             "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
             "<Application>Microsoft Excel</Application></Properties>");

    // Gives the type of each part; the sheets are added in a loop, with the names add_sheet()
    // used.
    std::string types =
        std::string(kXmlHead) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
    for (std::size_t i = 0; i < names_.size(); ++i)
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
                 ".xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    types += "</Types>";
    part("[Content_Types].xml", types);

    part("_rels/.rels", std::string(kXmlHead) + "<Relationships xmlns=\"" + kPkgRelNs +
                            "\"><Relationship Id=\"rId1\" "
                            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships/officeDocument\" "
                            "Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
                            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                            "metadata/core-properties\" "
                            "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" "
                            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships/extended-properties\" "
                            "Target=\"docProps/app.xml\"/></Relationships>");

    // The worker must be gone before this thread uses zip_ itself, as nothing else guards it.
    feeder_->drain();
    // The one place where an error from any earlier write comes to light.
    if (!zip_.finish()) {
        *error = zip_.error();
        return false;
    }
    return true;
}

}  // namespace zelvo
