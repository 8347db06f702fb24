/*
 * Reads .xlsx workbooks through libzip and expat, from a file or from bytes in memory. Opening
 * follows the package relationships to the workbook part, gathers the sheet list and date system,
 * then loads shared strings and the date flag of each cell style. A sheet's cells are parsed when
 * read_sheet is called, straight from the still open archive into the caller's grid, using the
 * strings and flags loaded before. Each XML part goes through one XmlPass, whose handlers are
 * lambdas sharing local state, and a handler ends the pass early by calling stop. Helpers at the
 * end decode escaped characters and turn ISO dates into serial numbers.
 */
#include "sheets/xlsx_workbook.h"

#include <QFile>

#include <expat.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "sheets/number_format.h"
#include "text/native_path.h"
#include "text/utf8.h"

namespace zelvo {

namespace {

// Bounds on what one XML part may inflate to; a real sheet of a million rows
// stays well below, a decompression bomb does not.
constexpr zip_uint64_t kMaxPartBytes = 1024ull * 1024ull * 1024ull;
// Bytes inflated per read. The value must fit an int, because expat takes buffer lengths as int.
constexpr std::size_t kChunk = 256 * 1024;

QString utf8(const std::string& s) { return QString::fromStdString(s); }

// The parser is created without namespace handling, so names arrive as written, prefix included.
// Cutting at the last colon makes "x:row" and "row" look the same to the handlers.
const char* local_name(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Walks expat's null-terminated array of alternating names and values and returns the first match
// by local name, so "id" finds "r:id". Null means the attribute is absent. The returned pointer
// belongs to expat and holds good only during the handler call, so copy what must outlive it.
const char* attr(const char** attrs, const char* wanted) {
    for (int i = 0; attrs[i]; i += 2) {
        if (std::strcmp(local_name(attrs[i]), wanted) == 0) return attrs[i + 1];
    }
    return nullptr;
}

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Accepts one finite number with optional blanks around it, and nothing after it. Because the
// whole text must be consumed, "12abc" fails.
bool parse_double(const std::string& raw, double* out) {
    std::string s = trim(raw);
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
    if (b != e && *b == '+') ++b;
    if (b == e) return false;
    auto [p, ec] = std::from_chars(b, e, *out);
    // from_chars also reads "inf" and "nan"; the isfinite test turns those away.
    return ec == std::errc() && p == e && std::isfinite(*out);
}

// Digits only, from the first character to the terminator: blanks, signs and an empty string fail,
// as does a value beyond 64 bits. Callers that may see blanks trim first.
bool parse_uint(const char* s, std::uint64_t* out) {
    const char* e = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, e, *out);
    return ec == std::errc() && p == e && p != s;
}

// "BC12" -> column 54, row 11 (0-based). False for anything else.
bool parse_ref(const char* s, std::uint32_t* row, std::uint32_t* col) {
    // Column letters are digits 1 to 26 in base 26 with no zero: B is 2 and C is 3, so "BC" is 2 *
    // 26 + 3 = 55, stored as 54 once made 0-based.
    std::uint64_t c = 0;
    const char* p = s;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        c = c * 26 + static_cast<std::uint64_t>((*p | 0x20) - 'a' + 1);
        // Checked after each letter, so a long run of letters is refused long before the
        // multiplication could overflow.
        if (c > 0xFFFFFFull) return false;
        ++p;
    }
    if (p == s || c == 0) return false;
    std::uint64_t r = 0;
    // Row 0 is refused because rows count from 1 in the file and r - 1 would wrap. The upper bound
    // keeps the result within 32 bits.
    if (!parse_uint(p, &r) || r == 0 || r > 0xFFFFFFFFull) return false;
    *col = static_cast<std::uint32_t>(c - 1);
    *row = static_cast<std::uint32_t>(r - 1);
    return true;
}

// Keeps the trailing slash, so the result can be put directly before a file name:
// "xl/workbook.xml" gives "xl/", and a part at the root gives an empty string.
std::string part_dir(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part.
std::string resolve_target(const std::string& source_part, const std::string& target) {
    // A target with a leading slash counts from the package root, others from the source part's
    // folder. Zip entry names carry no leading slash, so it is dropped.
    std::string joined =
        !target.empty() && target[0] == '/' ? target.substr(1) : part_dir(source_part) + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty and "." segments vanish and ".." removes the segment before it: "../media/a.png" seen
    // from "xl/worksheets/sheet1.xml" becomes "xl/media/a.png". The <= lets the last segment
    // through; after it start is size + 1 and the loop ends.
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            // A ".." above the root is ignored, so the result stays a name relative to the package
            // root.
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tests for the seven characters _xHHHH_ at i and gives the 16-bit value. The length test comes
// first, so i may lie past the end of the string, as it can when a caller looks for a second
// escape right after one.
bool escape_at(const std::string& s, std::size_t i, std::uint32_t* unit) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    std::uint32_t v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hex_value(s[k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(h);
    }
    *unit = v;
    return true;
}

// One XML part fed through expat. Handlers get the element's local name.
class XmlPass {
public:
    // Either handler may be left unset; the callbacks then skip it. Handlers may set or clear text
    // while the pass runs, which is how they pick the elements whose characters are kept.
    std::function<void(const char*, const char**)> on_start;
    std::function<void(const char*)> on_end;
    std::string* text = nullptr;  // where character data goes, when set
    std::string failure;          // set by a handler to stop the pass

    // Finds the part by name ignoring case, then alternates between inflating a chunk and parsing
    // it until the data ends. On failure *error holds a message for the user, and the handlers may
    // already have delivered part of the content.
    bool run(zip_t* zip, const std::string& part, QString* error) {
        const zip_int64_t index = zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE);
        if (index < 0) {
            *error = QStringLiteral("缺少部件 %1").arg(utf8(part));
            return false;
        }
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
        if (!file) {
            *error = QStringLiteral("无法打开部件 %1：%2")
                         .arg(utf8(part), QString::fromUtf8(zip_strerror(zip)));
            return false;
        }
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &XmlPass::start_cb, &XmlPass::end_cb);
        XML_SetCharacterDataHandler(parser, &XmlPass::text_cb);
        XML_SetStartDoctypeDeclHandler(parser, &XmlPass::doctype_cb);
        parser_ = parser;
        zip_uint64_t total = 0;
        bool ok = true;
        for (;;) {
            // Inflate straight into the parser's own buffer: no second copy.
            void* buf = XML_GetBuffer(parser, static_cast<int>(kChunk));
            if (!buf) {
                *error = QStringLiteral("部件 %1 过大，内存不足").arg(utf8(part));
                ok = false;
                break;
            }
            const zip_int64_t n = zip_fread(file, buf, kChunk);
            if (n < 0) {
                *error = QStringLiteral("部件 %1 的压缩数据已损坏：%2")
                             .arg(utf8(part), QString::fromUtf8(zip_file_strerror(file)));
                ok = false;
                break;
            }
            // Counts inflated bytes as they come rather than relying on the size the archive
            // states, and does so before the chunk reaches the parser.
            total += static_cast<zip_uint64_t>(n);
            if (total > kMaxPartBytes) {
                *error = QStringLiteral("部件 %1 解压后过大，已拒绝读取").arg(utf8(part));
                ok = false;
                break;
            }
            // A read of zero bytes marks the end. It still goes to the parser as the final call,
            // which is what makes expat report a document that stops in the middle of an element.
            const bool last = n == 0;
            if (XML_ParseBuffer(parser, static_cast<int>(n), last) != XML_STATUS_OK) {
                // A handler's own reason goes before expat's message, which after stop would say
                // no more than that parsing was aborted.
                if (!failure.empty())
                    *error = QStringLiteral("部件 %1：%2").arg(utf8(part), utf8(failure));
                else
                    *error = QStringLiteral("部件 %1 的XML格式错误（第%2行）：%3")
                                 .arg(utf8(part))
                                 .arg(XML_GetCurrentLineNumber(parser))
                                 .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))));
                ok = false;
                break;
            }
            if (last) break;
        }
        XML_ParserFree(parser);
        zip_fclose(file);
        return ok;
    }

    // For use inside a handler. The first reason is kept, and XML_FALSE makes the stop final, so
    // XML_ParseBuffer returns an error and run ends. Expat may still deliver a callback or two
    // after this, for instance the end of an empty element, so handlers must cope with being
    // called once more.
    void stop(const std::string& why) {
        if (failure.empty()) failure = why;
        XML_StopParser(parser_, XML_FALSE);
    }

private:
    static void start_cb(void* self, const XML_Char* name, const XML_Char** attrs) {
        auto* p = static_cast<XmlPass*>(self);
        if (p->on_start) p->on_start(local_name(name), attrs);
    }
    static void end_cb(void* self, const XML_Char* name) {
        auto* p = static_cast<XmlPass*>(self);
        if (p->on_end) p->on_end(local_name(name));
    }
    static void text_cb(void* self, const XML_Char* s, int len) {
        auto* p = static_cast<XmlPass*>(self);
        // Expat may split one text over several calls, at entities or buffer ends for example, so
        // the pieces are appended and the handlers clear the string beforehand.
        if (p->text) p->text->append(s, static_cast<std::size_t>(len));
    }
    static void doctype_cb(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        // Entities beyond XML's built-in ones can only be declared in a DTD, so stopping at the
        // declaration keeps a small part from growing through nested entities. The byte limit in
        // run would not notice that growth, as it counts what comes out of the zip.
        static_cast<XmlPass*>(self)->stop("文档含有DTD声明，已拒绝读取");
    }

    XML_Parser parser_ = nullptr;
};

// One entry of a .rels part. Code that reads type compares only its ending, since the transitional
// and strict forms of the format use different namespaces with the same last segment.
struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// Adds the internal relationships of a part to *out, keyed by id; a repeated id replaces the
// earlier entry. A part without a .rels part counts as success and leaves *out as it was.
bool read_relationships(zip_t* zip, const std::string& source_part,
                        std::map<std::string, Relationship>* out, QString* error) {
    const std::string dir = part_dir(source_part);
    const std::string name = source_part.substr(dir.size());
    // "xl/workbook.xml" leads to "xl/_rels/workbook.xml.rels". The empty source name stands for
    // the package itself and leads to "_rels/.rels".
    const std::string rels = dir + "_rels/" + name + ".rels";
    if (zip_name_locate(zip, rels.c_str(), ZIP_FL_NOCASE) < 0) return true;  // no relationships
    XmlPass pass;
    pass.on_start = [&](const char* el, const char** attrs) {
        if (std::strcmp(el, "Relationship") != 0) return;
        const char* id = attr(attrs, "Id");
        const char* type = attr(attrs, "Type");
        const char* target = attr(attrs, "Target");
        const char* mode = attr(attrs, "TargetMode");
        if (!id || !target) return;
        // An external target is an address outside the package, so resolving it to a part name
        // would make no sense.
        if (mode && std::strcmp(mode, "External") == 0) return;
        (*out)[id] = Relationship{type ? type : "", resolve_target(source_part, target)};
    };
    return pass.run(zip, rels, error);
}

// An open workbook that owns its zip handle. load has to succeed before read_sheet is used, as it
// fills the sheet list, the string pool and the style flags that read_sheet looks up. The archive
// stays open between calls because the sheet parts are inflated on demand.
class XlsxWorkbook final : public Workbook {
public:
    XlsxWorkbook(zip_t* zip, QByteArray keep) : zip_(zip), bytes_(std::move(keep)) {}
    ~XlsxWorkbook() override {
        // zip_discard closes the archive without writing anything. It runs in the destructor body,
        // before the members are destroyed, so bytes_ still exists while libzip lets go of a
        // buffer that points into it.
        if (zip_) zip_discard(zip_);
    }

    bool load(QString* error);

    const std::vector<QString>& sheet_names() const override { return names_; }
    Result<void> read_sheet(std::size_t index, SheetGrid& grid) override;

private:
    bool load_shared_strings(const std::string& part, QString* error);
    bool load_styles(const std::string& part, QString* error);

    zip_t* zip_;
    QByteArray bytes_;  // backing store of an in-memory archive
    std::vector<QString> names_;
    // Part names, index for index with names_. An entry is empty when the sheet's relationship
    // could not be found.
    std::vector<std::string> parts_;
    StringPool shared_;
    // One flag per xf in cellXfs, in file order, 1 for a date format. A cell's s attribute is the
    // index into it.
    std::vector<std::uint8_t> xf_date_;
    bool date1904_ = false;
};

// Goes from the package relationships to the workbook part, then to that part's own relationships.
// These must be read before the workbook XML, because the handler uses them to turn each sheet's
// id into a part name and a type.
bool XlsxWorkbook::load(QString* error) {
    std::map<std::string, Relationship> root;
    if (!read_relationships(zip_, "", &root, error)) return false;
    std::string workbook_part;
    for (const auto& [id, rel] : root) {
        (void)id;
        if (ends_with(rel.type, "/officeDocument")) workbook_part = rel.target;
    }
    // The usual place of the workbook part, tried when the package relationships do not name one.
    if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
    if (zip_name_locate(zip_, workbook_part.c_str(), ZIP_FL_NOCASE) < 0) {
        *error = QStringLiteral("文件中没有工作簿部件（%1），不是有效的xlsx工作簿")
                     .arg(utf8(workbook_part));
        return false;
    }
    std::map<std::string, Relationship> rels;
    if (!read_relationships(zip_, workbook_part, &rels, error)) return false;

    XmlPass pass;
    pass.on_start = [&](const char* el, const char** attrs) {
        if (std::strcmp(el, "sheet") == 0) {
            const char* name = attr(attrs, "name");
            const char* id = attr(attrs, "id");
            std::string part;
            bool worksheet = true;
            // A sheet with no id, or one that matches no relationship, stays in the list with an
            // empty part name. Its name is still shown, and reading it fails with a message of its
            // own.
            if (id) {
                auto it = rels.find(id);
                if (it != rels.end()) {
                    part = it->second.target;
                    worksheet = ends_with(it->second.type, "/worksheet");
                }
            }
            if (!worksheet) return;  // chart and dialog sheets hold no cells
            names_.push_back(QString::fromUtf8(name ? name : ""));
            parts_.push_back(part);
        } else if (std::strcmp(el, "workbookPr") == 0) {
            const char* d = attr(attrs, "date1904");
            date1904_ = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
        }
    };
    if (!pass.run(zip_, workbook_part, error)) return false;

    std::string sst_part, styles_part;
    for (const auto& [id, rel] : rels) {
        (void)id;
        if (ends_with(rel.type, "/sharedStrings")) sst_part = rel.target;
        if (ends_with(rel.type, "/styles")) styles_part = rel.target;
    }
    // Both parts are optional: a workbook may hold only numbers or inline strings. When one is
    // named but not in the archive, loading goes on without it.
    if (!sst_part.empty() && zip_name_locate(zip_, sst_part.c_str(), ZIP_FL_NOCASE) >= 0 &&
        !load_shared_strings(sst_part, error))
        return false;
    if (!styles_part.empty() && zip_name_locate(zip_, styles_part.c_str(), ZIP_FL_NOCASE) >= 0 &&
        !load_styles(styles_part, error))
        return false;
    return true;
}

// Fills the pool in file order. Cells refer to strings by position, so every si must add an entry,
// even an empty one; skipping one would shift all the strings after it.
bool XlsxWorkbook::load_shared_strings(const std::string& part, QString* error) {
    XmlPass pass;
    std::string current;
    bool in_si = false;
    int in_rph = 0;
    std::size_t bytes = 0;
    pass.on_start = [&](const char* el, const char** attrs) {
        if (std::strcmp(el, "si") == 0) {
            in_si = true;
            current.clear();
        } else if (std::strcmp(el, "rPh") == 0) {
            ++in_rph;  // phonetic guide runs are not part of the text
        } else if (std::strcmp(el, "t") == 0 && in_si && in_rph == 0) {
            // Rich text spreads one string over several t elements. They all append to current,
            // which is cleared only at the next si, so runs "ab" and "cd" give "abcd".
            pass.text = &current;
        } else if (std::strcmp(el, "sst") == 0) {
            std::uint64_t n = 0;
            const char* count = attr(attrs, "uniqueCount");
            // uniqueCount is only the file's claim, so at most 2^20 entries are reserved for it. A
            // larger table still loads and grows as strings arrive.
            if (count && parse_uint(count, &n))
                shared_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
        }
    };
    pass.on_end = [&](const char* el) {
        if (std::strcmp(el, "t") == 0) {
            pass.text = nullptr;
        } else if (std::strcmp(el, "rPh") == 0) {
            --in_rph;
        } else if (std::strcmp(el, "si") == 0) {
            in_si = false;
            decode_ooxml_escapes(current);
            // The fixed 32 per string makes even empty strings count towards the limit, so a huge
            // number of them cannot slip under it.
            bytes += current.size() + 32;
            if (bytes > SheetGrid::kMaxTextBytes) {
                pass.stop("共享字符串过多，已拒绝读取");
                return;
            }
            shared_.add(current);
        }
    };
    if (!pass.run(zip_, part, error)) return false;
    shared_.shrink();
    return true;
}

// Collects the custom format codes and the format id of each xf first and decides which are dates
// after the pass, so the result does not depend on the order of the elements.
bool XlsxWorkbook::load_styles(const std::string& part, QString* error) {
    XmlPass pass;
    std::map<int, std::string> custom;
    std::vector<int> xf_formats;
    int in_xfs = 0;
    pass.on_start = [&](const char* el, const char** attrs) {
        if (std::strcmp(el, "numFmt") == 0) {
            const char* id = attr(attrs, "numFmtId");
            const char* code = attr(attrs, "formatCode");
            std::uint64_t n = 0;
            if (id && code && parse_uint(id, &n) && n < 100000) custom[static_cast<int>(n)] = code;
        } else if (std::strcmp(el, "cellXfs") == 0) {
            // xf elements also appear under cellStyleXfs. Only those inside cellXfs are numbered
            // by a cell's s attribute, so the others must not be counted.
            ++in_xfs;
        } else if (std::strcmp(el, "xf") == 0 && in_xfs > 0) {
            const char* id = attr(attrs, "numFmtId");
            std::uint64_t n = 0;
            // A missing or unusable id becomes format 0 instead of being skipped, which keeps the
            // positions in step with the s attributes.
            xf_formats.push_back(id && parse_uint(id, &n) && n < 100000 ? static_cast<int>(n) : 0);
        }
    };
    pass.on_end = [&](const char* el) {
        if (std::strcmp(el, "cellXfs") == 0) --in_xfs;
    };
    if (!pass.run(zip_, part, error)) return false;
    xf_date_.reserve(xf_formats.size());
    for (int id : xf_formats) {
        auto it = custom.find(id);
        xf_date_.push_back(is_date_format(id, it == custom.end() ? nullptr : &it->second) ? 1 : 0);
    }
    return true;
}

// Streams one sheet into the grid. A c element's start sets position, type and date style, its
// children fill value or inline_text, and its end converts the text and adds the cell. A cell that
// cannot be read stops the whole sheet with a Failure, and the grid may then hold the cells added
// before it.
Result<void> XlsxWorkbook::read_sheet(std::size_t index, SheetGrid& grid) {
    grid.reset(&shared_);
    grid.date1904 = date1904_;
    if (index >= parts_.size()) return Failure{QStringLiteral("工作表序号 %1 超出范围").arg(index)};
    if (parts_[index].empty() || zip_name_locate(zip_, parts_[index].c_str(), ZIP_FL_NOCASE) < 0)
        return Failure{QStringLiteral("工作表“%1”的部件不存在").arg(names_[index])};

    XmlPass pass;
    // Position of the last row or cell seen, 0-based, with -1 for none yet. Signed 64-bit, so -1
    // and every 32-bit row fit together.
    std::int64_t cur_row = -1, cur_col = -1;
    std::uint32_t row = 0, col = 0;
    int depth_data = 0;
    bool in_cell = false, in_is = false;
    int in_rph = 0;
    char type = 'n';  // n s b e d i(nlineStr) t(str)
    bool is_date_style = false;
    bool has_value = false, has_inline = false;
    std::string value, inline_text;

    pass.on_start = [&](const char* el, const char** attrs) {
        if (std::strcmp(el, "sheetData") == 0) {
            ++depth_data;
            return;
        }
        // Outside sheetData only the dimension matters, and merely as a hint: one that is missing,
        // malformed or too large is passed over without an error.
        if (depth_data == 0) {
            if (std::strcmp(el, "dimension") == 0) {
                // "A1:J100001": the last row of the used range.
                const char* ref = attr(attrs, "ref");
                const char* colon = ref ? std::strchr(ref, ':') : nullptr;
                std::uint32_t last_row = 0, last_col = 0;
                if (ref && parse_ref(colon ? colon + 1 : ref, &last_row, &last_col) &&
                    last_row < SheetGrid::kMaxRows)
                    grid.row_hint = last_row + 1;
            }
            return;
        }
        if (el[0] == 'c' && el[1] == 0) {
            in_cell = true;
            // These variables outlive the cell, so everything the previous cell left must be reset
            // here, including strings it may have moved from.
            has_value = has_inline = false;
            value.clear();
            inline_text.clear();
            type = 'n';
            is_date_style = false;
            const char* r = nullptr;
            for (int i = 0; attrs[i]; i += 2) {
                const char* a = local_name(attrs[i]);
                if (a[0] == 'r' && a[1] == 0) {
                    r = attrs[i + 1];
                } else if (a[0] == 't' && a[1] == 0) {
                    const char* t = attrs[i + 1];
                    if (std::strcmp(t, "s") == 0)
                        type = 's';
                    else if (std::strcmp(t, "str") == 0)
                        type = 't';
                    else if (std::strcmp(t, "inlineStr") == 0)
                        type = 'i';
                    else if (std::strcmp(t, "b") == 0)
                        type = 'b';
                    else if (std::strcmp(t, "e") == 0)
                        type = 'e';
                    else if (std::strcmp(t, "d") == 0)
                        type = 'd';
                } else if (a[0] == 's' && a[1] == 0) {
                    std::uint64_t s = 0;
                    // A style index outside the table leaves the cell a plain number.
                    if (parse_uint(attrs[i + 1], &s) && s < xf_date_.size())
                        is_date_style = xf_date_[s] != 0;
                }
            }
            if (r) {
                if (!parse_ref(r, &row, &col)) {
                    pass.stop("单元格位置“" + std::string(r) + "”无效");
                    return;
                }
            } else {
                // The r attribute is optional. Without it the cell takes the current row and the
                // column after the last cell: one following C5 lands in D5. A cell before any row
                // element goes to row 0.
                row = static_cast<std::uint32_t>(cur_row < 0 ? 0 : cur_row);
                const std::int64_t next = cur_col + 1;
                col = next > 0xFFFFFFll ? 0xFFFFFFu : static_cast<std::uint32_t>(next);
            }
            cur_row = row;
            cur_col = col;
        } else if (std::strcmp(el, "row") == 0) {
            const char* r = attr(attrs, "r");
            std::uint64_t n = 0;
            if (r) {
                if (!parse_uint(r, &n) || n == 0 || n > 0xFFFFFFFFull) {
                    pass.stop("行号“" + std::string(r) + "”无效");
                    return;
                }
                // Stored 0-based. A row without r is the one after the last, and either way the
                // column goes back to -1 so that a first cell without a reference lands in column
                // 0.
                cur_row = static_cast<std::int64_t>(n) - 1;
            } else {
                ++cur_row;
            }
            cur_col = -1;
        } else if (in_cell) {
            if (el[0] == 'v' && el[1] == 0) {
                has_value = true;
                pass.text = &value;
            } else if (std::strcmp(el, "is") == 0) {
                in_is = true;
                has_inline = true;
            } else if (std::strcmp(el, "rPh") == 0) {
                ++in_rph;
            } else if (el[0] == 't' && el[1] == 0 && in_is && in_rph == 0) {
                // Reached for t only within is and outside phonetic runs. As with shared strings,
                // several runs append to the same string.
                pass.text = &inline_text;
            }
        }
    };
    pass.on_end = [&](const char* el) {
        if (std::strcmp(el, "sheetData") == 0) {
            --depth_data;
            return;
        }
        if (!in_cell) return;
        if ((el[0] == 'v' || el[0] == 't') && el[1] == 0) {
            pass.text = nullptr;
            return;
        }
        if (std::strcmp(el, "is") == 0) {
            in_is = false;
            return;
        }
        if (std::strcmp(el, "rPh") == 0) {
            --in_rph;
            return;
        }
        // What follows runs at the end of a cell, when its value is complete. Cells with no value
        // leave their case by break with ok still true, so a cell that carries only a style adds
        // nothing.
        if (!(el[0] == 'c' && el[1] == 0)) return;
        in_cell = false;
        bool ok = true;
        switch (type) {
            case 's': {
                if (!has_value) break;
                std::uint64_t n = 0;
                const std::string v = trim(value);
                // Only the form of the index and its 32-bit range are checked here; the string
                // itself is not looked up.
                if (!parse_uint(v.c_str(), &n) || n > 0xFFFFFFFFull) {
                    pass.stop("共享字符串序号“" + v + "”无效");
                    return;
                }
                ok = grid.add_shared(row, col, static_cast<std::uint32_t>(n));
                break;
            }
            case 'i':
            case 't': {
                // Both text types take inline text when there is an is element and otherwise the v
                // text, so a cell whose type and content disagree still gives its text.
                std::string& text = has_inline ? inline_text : value;
                if (!has_inline && !has_value) break;
                decode_ooxml_escapes(text);
                ok = grid.add_text(row, col, std::move(text));
                break;
            }
            case 'b': {
                if (!has_value) break;
                const std::string v = trim(value);
                if (v == "1" || v == "true")
                    ok = grid.add_value(row, col, CellKind::Boolean, 1);
                else if (v == "0" || v == "false")
                    ok = grid.add_value(row, col, CellKind::Boolean, 0);
                else {
                    pass.stop("逻辑值“" + v + "”无效");
                    return;
                }
                break;
            }
            case 'e': {
                if (!has_value) break;
                const std::string v = trim(value);
                const int code = error_code_from_text(v);
                // A negative code means the error text is not a known one; the cell then keeps it
                // as plain text, so it is not lost.
                ok = code >= 0 ? grid.add_value(row, col, CellKind::Error, code)
                               : grid.add_text(row, col, v);
                break;
            }
            case 'd': {
                if (!has_value) break;
                double serial = 0;
                if (!iso_date_to_serial(trim(value), date1904_, &serial)) {
                    pass.stop("日期“" + value + "”无效");
                    return;
                }
                ok = grid.add_value(row, col, CellKind::Date, serial);
                break;
            }
            default: {
                // Also takes cells whose t attribute is not one of the known values. An empty v
                // counts as no value rather than as a bad number.
                if (!has_value || trim(value).empty()) break;
                double number = 0;
                if (!parse_double(value, &number)) {
                    pass.stop("数值“" + value + "”无效");
                    return;
                }
                ok = grid.add_value(row, col, is_date_style ? CellKind::Date : CellKind::Number,
                                    number);
            }
        }
        // The grid refused the cell; its own message becomes the reason shown to the user.
        if (!ok) pass.stop(grid.error());
    };
    QString error;
    if (!pass.run(zip_, parts_[index], &error)) return Failure{error};
    if (!grid.finish()) return Failure{utf8(grid.error())};
    return {};
}

// The workbook takes over the zip handle before load runs, so a failed load closes the archive
// when book is destroyed. Callers must not close it themselves.
WorkbookResult finish_open(zip_t* zip, QByteArray keep) {
    auto book = std::make_unique<XlsxWorkbook>(zip, std::move(keep));
    QString error;
    if (!book->load(&error)) return Failure{error};
    return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace

// Replaces each _xHHHH_ by its character, in place and in a single pass: decoded output is not
// scanned again. So "_x005F_x000D_" becomes the literal text "_x000D_", since the first escape
// yields the underscore and the rest is copied as it stands.
void decode_ooxml_escapes(std::string& text) {
    if (text.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t unit = 0;
        if (escape_at(text, i, &unit)) {
            std::uint32_t cp = unit;
            std::uint32_t low = 0;
            // A character beyond 16 bits is written as two escapes, a high and a low surrogate.
            // _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 7
            // skips the second escape.
            if (unit >= 0xD800 && unit <= 0xDBFF && escape_at(text, i + 7, &low) && low >= 0xDC00 &&
                low <= 0xDFFF) {
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 7;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                // Half a pair has no valid UTF-8 form, so it becomes the replacement character.
                // The text after it is then decoded on its own.
                cp = 0xFFFD;
            }
            append_utf8(out, cp);
            i += 7;
        } else {
            out += text[i++];
        }
    }
    text.swap(out);
}

namespace {
// Days from 1 January 1970 in the Gregorian calendar, negative before it. The date must already be
// valid.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so that the leap day falls at its end and month lengths
    // follow one formula. January 1970 therefore counts as month 10 of 1969, with March as month
    // 0.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted by 399 to round down to the
    // start of their 400-year cycle, which has 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n digits at i. Only on success does it move i and write *out, so fixed-width
// fields can be chained in one condition.
bool read_digits(const std::string& s, std::size_t& i, std::size_t n, int* out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    i += n;
    return true;
}
}  // namespace

// Takes YYYY-MM-DD with an optional time after T and an optional Z, and no other trailing text.
// "2024-01-01T12:00:00" gives 45292.5, or 43830.5 in the 1904 system. *serial is written only on
// success.
bool iso_date_to_serial(const std::string& text, bool date1904, double* serial) {
    std::size_t i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!read_digits(text, i, 4, &y) || i >= text.size() || text[i++] != '-' ||
        !read_digits(text, i, 2, &mo) || i >= text.size() || text[i++] != '-' ||
        !read_digits(text, i, 2, &d))
        return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 days in February; the leap year test settles whether the 29th exists.
    if (mo == 2 && d == 29 && !leap) return false;
    double frac = 0;
    if (i < text.size() && text[i] == 'T') {
        ++i;
        if (!read_digits(text, i, 2, &h) || i >= text.size() || text[i++] != ':' ||
            !read_digits(text, i, 2, &mi))
            return false;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!read_digits(text, i, 2, &s)) return false;
        }
        double fraction_sec = 0;
        if (i < text.size() && text[i] == '.') {
            double scale = 0.1;
            ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                fraction_sec += (text[i] - '0') * scale;
                scale /= 10;
                ++i;
            }
        }
        // Hour 24 is let through as the end of the day, so 24:00:00 adds a whole day, and second
        // 60 as a leap second.
        if (h > 24 || mi > 59 || s > 60) return false;
        frac = (h * 3600.0 + mi * 60.0 + s + fraction_sec) / 86400.0;
    }
    // The Z is accepted but shifts nothing. An offset such as +01:00 fails the test that the text
    // is used up.
    if (i < text.size() && text[i] == 'Z') ++i;
    if (i != text.size()) return false;
    const std::int64_t days =
        days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    double v;
    if (date1904) {
        v = static_cast<double>(days - days_from_civil(1904, 1, 1));
    } else {
        // Counting from 30 December 1899 is right from 1 March 1900 on, which is day 61. Earlier
        // days come before the phantom leap day and need one less: 1 January 1900 is 2 days on and
        // becomes 1.
        v = static_cast<double>(days - days_from_civil(1899, 12, 30));
        if (v < 61) v -= 1;  // the 1900 system counts a 29 February 1900
    }
    *serial = v + frac;
    return true;
}

WorkbookResult open_xlsx_file(const QString& path) {
    int code = 0;
#ifdef Q_OS_WIN
    // libzip on Windows reads file names as UTF-8, not in the ANSI code page.
    const QByteArray name = native_file_path(path).toUtf8();
#else
    const QByteArray name = QFile::encodeName(path);
#endif
    // The archive is opened read-only. On failure code says why, and the message text is copied
    // into a QString before zip_error_fini releases the error it belongs to.
    zip_t* zip = zip_open(name.constData(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        Failure failed{QStringLiteral("不是有效的xlsx工作簿（%1）")
                           .arg(QString::fromUtf8(zip_error_strerror(&err)))};
        zip_error_fini(&err);
        return failed;
    }
    return finish_open(zip, QByteArray());
}

WorkbookResult open_xlsx_bytes(const QByteArray& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, so the source only points into the caller's
    // bytes. They must stay in place for as long as the archive is open.
    zip_source_t* src = zip_source_buffer_create(bytes.constData(),
                                                 static_cast<zip_uint64_t>(bytes.size()), 0, &err);
    zip_t* zip = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!zip) {
        Failure failed{QStringLiteral("不是有效的xlsx工作簿（%1）")
                           .arg(QString::fromUtf8(zip_error_strerror(&err)))};
        // An opened archive owns its source, but when opening fails the source still belongs to
        // this function and has to be freed here.
        if (src) zip_source_free(src);
        zip_error_fini(&err);
        return failed;
    }
    zip_error_fini(&err);
    // Passing bytes on gives the workbook its own share of the QByteArray's data, which keeps the
    // buffer under the archive alive after this function returns.
    return finish_open(zip, bytes);
}

}  // namespace zelvo
