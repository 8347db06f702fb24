#include "sheets/xls_workbook.h"

#include <cmath>
#include <cstring>
#include <map>

#include "sheets/number_format.h"
#include "text/utf8.h"

namespace zelvo {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double f64(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void append_utf16_unit_run(std::string& out, const std::vector<std::uint16_t>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
}

// ---- compound file ------------------------------------------------------

class CompoundFile {
public:
    explicit CompoundFile(const QByteArray& bytes)
        : data_(reinterpret_cast<const std::uint8_t*>(bytes.constData())),
          size_(static_cast<std::size_t>(bytes.size())) {}

    bool open(std::string* error);
    // The bytes of a stream by name (case-insensitive, ASCII); false when it
    // does not exist or its chain is broken (error set then).
    bool has_stream(const char* name) const { return find(name) != nullptr; }
    bool read_stream(const char* name, std::vector<std::uint8_t>* out, std::string* error) const;

private:
    struct Entry {
        std::string name;  // ASCII-folded
        std::uint8_t type;
        std::uint32_t start;
        std::uint64_t size;
    };
    const Entry* find(const char* name) const;
    bool chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
               std::uint64_t limit_count, std::vector<std::uint32_t>* out,
               std::string* error) const;
    bool read_big(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>* out,
                  std::string* error) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t sector_size_ = 512;
    std::uint64_t sector_count_ = 0;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> mini_stream_;
};

bool CompoundFile::chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                         std::uint64_t limit_count, std::vector<std::uint32_t>* out,
                         std::string* error) const {
    out->clear();
    std::uint32_t s = start;
    while (s != kEndOfChain) {
        if (s >= table.size()) {
            *error = "扇区链指向文件之外";
            return false;
        }
        if (out->size() >= limit_count) {
            *error = "扇区链出现循环";
            return false;
        }
        out->push_back(s);
        s = table[s];
        if (s == kFreeSect) break;
    }
    return true;
}

bool CompoundFile::read_big(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>* out,
                            std::string* error) const {
    out->clear();
    if (size > size_) {
        *error = "数据流的长度超出文件大小";
        return false;
    }
    std::vector<std::uint32_t> sectors;
    if (!chain(fat_, start, sector_count_ + 1, &sectors, error)) return false;
    out->reserve(static_cast<std::size_t>(size));
    for (std::uint32_t s : sectors) {
        if (out->size() >= size) break;
        const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * sector_size_;
        if (off >= size_) {
            *error = "扇区位于文件之外";
            return false;
        }
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>({sector_size_, size - out->size(), size_ - off}));
        out->insert(out->end(), data_ + off, data_ + off + take);
    }
    if (out->size() < size) {
        *error = "数据流被截断";
        return false;
    }
    return true;
}

bool CompoundFile::open(std::string* error) {
    static const std::uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (size_ < 512 || std::memcmp(data_, kMagic, 8) != 0) {
        *error = "不是复合文档格式";
        return false;
    }
    const std::uint16_t shift = u16(data_ + 0x1E);
    if (shift != 9 && shift != 12) {
        *error = "扇区大小无效";
        return false;
    }
    sector_size_ = std::size_t{1} << shift;
    if (size_ < sector_size_) {
        *error = "文件被截断";
        return false;
    }
    sector_count_ = (size_ - sector_size_ + sector_size_ - 1) / sector_size_;
    mini_cutoff_ = u32(data_ + 0x38);
    const std::uint32_t fat_count = u32(data_ + 0x2C);
    const std::uint32_t dir_start = u32(data_ + 0x30);
    const std::uint32_t minifat_start = u32(data_ + 0x3C);
    std::uint32_t difat_sector = u32(data_ + 0x44);
    if (fat_count > sector_count_) {
        *error = "分配表的扇区数超出文件大小";
        return false;
    }

    // The FAT's own sectors: 109 in the header, then a chain of DIFAT sectors.
    std::vector<std::uint32_t> fat_sectors;
    for (int i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
        const std::uint32_t s = u32(data_ + 0x4C + 4 * i);
        if (s == kFreeSect || s == kEndOfChain) break;
        fat_sectors.push_back(s);
    }
    const std::size_t per_sector = sector_size_ / 4;
    std::uint64_t guard = 0;
    while (fat_sectors.size() < fat_count && difat_sector != kEndOfChain &&
           difat_sector != kFreeSect) {
        if (difat_sector >= sector_count_ || ++guard > sector_count_) {
            *error = "分配表索引链损坏";
            return false;
        }
        const std::uint8_t* p =
            data_ + (static_cast<std::uint64_t>(difat_sector) + 1) * sector_size_;
        if (p + sector_size_ > data_ + size_) {
            *error = "文件被截断";
            return false;
        }
        for (std::size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) {
            const std::uint32_t s = u32(p + 4 * i);
            if (s == kFreeSect || s == kEndOfChain) continue;
            fat_sectors.push_back(s);
        }
        difat_sector = u32(p + 4 * (per_sector - 1));
    }
    fat_.reserve(fat_sectors.size() * per_sector);
    for (std::uint32_t s : fat_sectors) {
        const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * sector_size_;
        if (s >= sector_count_ || off + sector_size_ > size_) {
            *error = "分配表扇区位于文件之外";
            return false;
        }
        for (std::size_t i = 0; i < per_sector; ++i) fat_.push_back(u32(data_ + off + 4 * i));
    }

    // Directory.
    std::vector<std::uint32_t> dir_sectors;
    if (!chain(fat_, dir_start, sector_count_ + 1, &dir_sectors, error)) return false;
    for (std::uint32_t s : dir_sectors) {
        const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * sector_size_;
        if (off + sector_size_ > size_) {
            *error = "目录扇区位于文件之外";
            return false;
        }
        for (std::size_t e = 0; e + 128 <= sector_size_; e += 128) {
            const std::uint8_t* p = data_ + off + e;
            Entry entry;
            const std::uint16_t name_len = std::min<std::uint16_t>(u16(p + 64), 64);
            for (std::size_t i = 0; i + 2 <= name_len; i += 2) {
                const std::uint16_t ch = u16(p + i);
                if (ch == 0) break;
                entry.name +=
                    ch < 0x80 ? static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch) : '?';
            }
            entry.type = p[66];
            entry.start = u32(p + 116);
            entry.size = u32(p + 120);  // version 3 files leave the high half undefined
            if (sector_size_ == 4096) entry.size |= static_cast<std::uint64_t>(u32(p + 124)) << 32;
            entries_.push_back(entry);
        }
    }
    if (entries_.empty() || entries_[0].type != 5) {
        *error = "复合文档缺少根目录";
        return false;
    }
    // The mini stream belongs to the root entry; the mini FAT is a normal chain.
    if (minifat_start != kEndOfChain && minifat_start != kFreeSect) {
        std::vector<std::uint32_t> sectors;
        if (!chain(fat_, minifat_start, sector_count_ + 1, &sectors, error)) return false;
        for (std::uint32_t s : sectors) {
            const std::uint64_t off = (static_cast<std::uint64_t>(s) + 1) * sector_size_;
            if (off + sector_size_ > size_) {
                *error = "小扇区分配表位于文件之外";
                return false;
            }
            for (std::size_t i = 0; i < per_sector; ++i)
                minifat_.push_back(u32(data_ + off + 4 * i));
        }
        if (entries_[0].size > 0 &&
            !read_big(entries_[0].start, entries_[0].size, &mini_stream_, error))
            return false;
    }
    return true;
}

const CompoundFile::Entry* CompoundFile::find(const char* name) const {
    for (const Entry& e : entries_)
        if (e.type == 2 && e.name == name) return &e;
    return nullptr;
}

bool CompoundFile::read_stream(const char* name, std::vector<std::uint8_t>* out,
                               std::string* error) const {
    const Entry* e = find(name);
    if (!e) {
        *error = std::string("缺少数据流 ") + name;
        return false;
    }
    if (e->size >= mini_cutoff_) return read_big(e->start, e->size, out, error);
    out->clear();
    std::vector<std::uint32_t> sectors;
    if (!chain(minifat_, e->start, mini_stream_.size() / 64 + 1, &sectors, error)) return false;
    for (std::uint32_t s : sectors) {
        if (out->size() >= e->size) break;
        const std::uint64_t off = static_cast<std::uint64_t>(s) * 64;
        if (off >= mini_stream_.size()) {
            *error = "小扇区位于数据流之外";
            return false;
        }
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>({64, e->size - out->size(), mini_stream_.size() - off}));
        out->insert(out->end(), mini_stream_.begin() + static_cast<std::ptrdiff_t>(off),
                    mini_stream_.begin() + static_cast<std::ptrdiff_t>(off + take));
    }
    if (out->size() < e->size) {
        *error = "数据流被截断";
        return false;
    }
    return true;
}

// ---- BIFF8 records -------------------------------------------------------

struct Record {
    std::uint16_t type;
    const std::uint8_t* data;
    std::uint16_t size;
};

class RecordStream {
public:
    RecordStream(const std::vector<std::uint8_t>& s, std::size_t pos) : s_(s), pos_(pos) {}
    // False at the end of the stream or for a record that runs past it.
    bool next(Record* r, bool* broken) {
        *broken = false;
        if (pos_ + 4 > s_.size()) return false;
        r->type = u16(&s_[pos_]);
        r->size = u16(&s_[pos_ + 2]);
        if (pos_ + 4 + r->size > s_.size()) {
            *broken = true;
            return false;
        }
        r->data = s_.data() + pos_ + 4;
        pos_ += 4 + r->size;
        return true;
    }
    bool peek_type(std::uint16_t* type) const {
        if (pos_ + 4 > s_.size()) return false;
        *type = u16(&s_[pos_]);
        return true;
    }

private:
    const std::vector<std::uint8_t>& s_;
    std::size_t pos_;
};

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kFilePass = 0x002F,
                        kDateMode = 0x0022, kFormat = 0x041E, kXf = 0x00E0, kBoundSheet = 0x0085,
                        kSst = 0x00FC, kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6,
                        kNumber = 0x0203, kRk = 0x027E, kMulRk = 0x00BD, kBoolErr = 0x0205,
                        kFormula = 0x0006, kString = 0x0207;

// A record body together with its CONTINUE records. Character data that
// crosses into a CONTINUE record starts there with a fresh option byte
// saying whether the characters go on in one or two bytes.
class Continued {
public:
    void add(const std::uint8_t* p, std::size_t n) { segs_.push_back({p, n}); }
    bool raw(std::size_t n, std::uint8_t* out) {
        for (std::size_t i = 0; i < n; ++i) {
            while (seg_ < segs_.size() && pos_ >= segs_[seg_].second) {
                ++seg_;
                pos_ = 0;
            }
            if (seg_ >= segs_.size()) return false;
            const std::uint8_t b = segs_[seg_].first[pos_++];
            if (out) out[i] = b;
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            while (seg_ < segs_.size() && pos_ >= segs_[seg_].second) {
                ++seg_;
                pos_ = 0;
            }
            if (seg_ >= segs_.size()) return false;
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, segs_[seg_].second - pos_));
            pos_ += take;
            n -= take;
        }
        return true;
    }
    bool u8(std::uint8_t* v) { return raw(1, v); }
    bool u16v(std::uint16_t* v) {
        std::uint8_t b[2];
        if (!raw(2, b)) return false;
        *v = u16(b);
        return true;
    }
    bool u32v(std::uint32_t* v) {
        std::uint8_t b[4];
        if (!raw(4, b)) return false;
        *v = u32(b);
        return true;
    }
    // cch characters, 8- or 16-bit runs, switching at record boundaries.
    bool chars(std::size_t cch, bool high, std::string* out) {
        std::vector<std::uint16_t> units;
        units.reserve(std::min<std::size_t>(cch, 65536));
        while (units.size() < cch) {
            if (seg_ < segs_.size() && pos_ >= segs_[seg_].second) {
                ++seg_;
                pos_ = 0;
                std::uint8_t flags = 0;
                if (seg_ >= segs_.size() || segs_[seg_].second == 0) return false;
                flags = segs_[seg_].first[pos_++];
                high = (flags & 1) != 0;
                continue;
            }
            if (seg_ >= segs_.size()) return false;
            if (high) {
                std::uint8_t b[2];
                if (pos_ + 2 > segs_[seg_].second) return false;
                b[0] = segs_[seg_].first[pos_];
                b[1] = segs_[seg_].first[pos_ + 1];
                pos_ += 2;
                units.push_back(u16(b));
            } else {
                units.push_back(segs_[seg_].first[pos_++]);
            }
        }
        append_utf16_unit_run(*out, units);
        return true;
    }
    // A rich extended string (SST entry, or STRING/LABEL with cch16).
    bool unicode_string(std::string* out, bool rich_allowed) {
        std::uint16_t cch = 0;
        std::uint8_t flags = 0;
        if (!u16v(&cch) || !u8(&flags)) return false;
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        if (rich_allowed && (flags & 0x08) && !u16v(&runs)) return false;
        if (rich_allowed && (flags & 0x04) && !u32v(&ext)) return false;
        if (!chars(cch, (flags & 1) != 0, out)) return false;
        return skip(4ull * runs + ext);
    }

private:
    std::vector<std::pair<const std::uint8_t*, std::size_t>> segs_;
    std::size_t seg_ = 0, pos_ = 0;
};

double rk_value(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100.0 : v;
}

class XlsWorkbook final : public Workbook {
public:
    explicit XlsWorkbook(std::vector<std::uint8_t> stream) : stream_(std::move(stream)) {}
    bool load(QString* error);
    const std::vector<QString>& sheet_names() const override { return names_; }
    Result<void> read_sheet(std::size_t index, SheetGrid& grid) override;

private:
    bool is_date_xf(std::uint16_t xf) const { return xf < xf_date_.size() && xf_date_[xf]; }
    bool add_number(SheetGrid& grid, std::uint16_t row, std::uint16_t col, std::uint16_t xf,
                    double v) {
        if (!std::isfinite(v)) v = 0;
        return grid.add_value(row, col, is_date_xf(xf) ? CellKind::Date : CellKind::Number, v);
    }

    std::vector<std::uint8_t> stream_;
    std::vector<QString> names_;
    std::vector<std::uint32_t> offsets_;
    StringPool sst_;
    std::vector<std::uint8_t> xf_date_;
    bool date1904_ = false;
};

bool XlsWorkbook::load(QString* error) {
    RecordStream rs(stream_, 0);
    Record r;
    bool broken = false;
    if (!rs.next(&r, &broken)) {
        *error = QStringLiteral("工作簿数据流为空或已损坏");
        return false;
    }
    if (r.type != kBof || r.size < 4) {
        *error = QStringLiteral(
            "不支持 Excel 5.0/95 及更早版本的 .xls 文件，请在电子表格程序中另存为 .xlsx 后再试");
        return false;
    }
    if (u16(r.data) != 0x0600) {
        *error = QStringLiteral(
            "不支持 Excel 5.0/95 及更早版本的 .xls 文件，请在电子表格程序中另存为 .xlsx 后再试");
        return false;
    }
    std::map<int, std::string> formats;
    std::vector<std::uint16_t> xf_formats;
    while (rs.next(&r, &broken)) {
        if (r.type == kEof) break;
        switch (r.type) {
            case kFilePass:
                *error =
                    QStringLiteral("工作簿设有打开密码（已加密），无法读取，请先取消密码后再试");
                return false;
            case kDateMode:
                if (r.size >= 2) date1904_ = u16(r.data) == 1;
                break;
            case kFormat: {
                if (r.size < 2) break;
                Continued c;
                c.add(r.data + 2, r.size - 2u);
                std::string code;
                if (c.unicode_string(&code, false)) formats[u16(r.data)] = code;
                break;
            }
            case kXf:
                if (r.size >= 4) xf_formats.push_back(u16(r.data + 2));
                break;
            case kBoundSheet: {
                if (r.size < 8) break;
                const std::uint32_t pos = u32(r.data);
                const std::uint8_t kind = r.data[5];
                Continued c;
                c.add(r.data + 6, r.size - 6u);
                std::uint8_t cch = 0, flags = 0;
                std::string name;
                if (!c.u8(&cch) || !c.u8(&flags) || !c.chars(cch, flags & 1, &name)) {
                    *error = QStringLiteral("工作表名称记录已损坏");
                    return false;
                }
                if (kind != 0) break;  // charts and macro sheets hold no cells
                names_.push_back(QString::fromStdString(name));
                offsets_.push_back(pos);
                break;
            }
            case kSst: {
                if (r.size < 8) break;
                Continued c;
                c.add(r.data + 8, r.size - 8u);
                std::uint16_t t = 0;
                while (rs.peek_type(&t) && t == kContinue) {
                    Record cont;
                    if (!rs.next(&cont, &broken)) break;
                    c.add(cont.data, cont.size);
                }
                const std::uint32_t unique = u32(r.data + 4);
                sst_.reserve(std::min<std::uint32_t>(unique, 1u << 20));
                std::size_t bytes = 0;
                for (std::uint32_t i = 0; i < unique; ++i) {
                    std::string s;
                    if (!c.unicode_string(&s, true)) {
                        *error = QStringLiteral("共享字符串表已损坏");
                        return false;
                    }
                    bytes += s.size() + 32;
                    if (bytes > SheetGrid::kMaxTextBytes) {
                        *error = QStringLiteral("共享字符串过多，已拒绝读取");
                        return false;
                    }
                    sst_.add(s);
                }
                sst_.shrink();
                break;
            }
            default:
                break;
        }
    }
    if (broken) {
        *error = QStringLiteral("工作簿数据流被截断");
        return false;
    }
    xf_date_.reserve(xf_formats.size());
    for (std::uint16_t id : xf_formats) {
        auto it = formats.find(id);
        xf_date_.push_back(is_date_format(id, it == formats.end() ? nullptr : &it->second) ? 1 : 0);
    }
    return true;
}

Result<void> XlsWorkbook::read_sheet(std::size_t index, SheetGrid& grid) {
    grid.reset(&sst_);
    grid.date1904 = date1904_;
    if (index >= offsets_.size())
        return Failure{QStringLiteral("工作表序号 %1 超出范围").arg(index)};
    const std::uint32_t start = offsets_[index];
    RecordStream rs(stream_, start);
    Record r;
    bool broken = false;
    if (!rs.next(&r, &broken) || r.type != kBof)
        return Failure{QStringLiteral("工作表“%1”的位置无效").arg(names_[index])};
    int depth = 1;  // embedded charts bring their own BOF ... EOF
    bool pending_string = false;
    std::uint16_t pending_row = 0, pending_col = 0;
    auto fail = [&](const QString& why) {
        return Failure{QStringLiteral("工作表“%1”：%2").arg(names_[index], why)};
    };
    while (rs.next(&r, &broken)) {
        if (r.type == kBof) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            if (--depth == 0) break;
            continue;
        }
        if (depth != 1) continue;
        bool ok = true;
        const std::uint8_t* d = r.data;
        switch (r.type) {
            case kLabelSst:
                if (r.size < 10) return fail(QStringLiteral("单元格记录过短"));
                ok = grid.add_shared(u16(d), u16(d + 2), u32(d + 6));
                break;
            case kLabel:
            case kRString: {
                if (r.size < 9) return fail(QStringLiteral("单元格记录过短"));
                Continued c;
                c.add(d + 6, r.size - 6u);
                std::string s;
                if (!c.unicode_string(&s, false)) return fail(QStringLiteral("文本单元格已损坏"));
                ok = grid.add_text(u16(d), u16(d + 2), std::move(s));
                break;
            }
            case kNumber:
                if (r.size < 14) return fail(QStringLiteral("单元格记录过短"));
                ok = add_number(grid, u16(d), u16(d + 2), u16(d + 4), f64(d + 6));
                break;
            case kRk:
                if (r.size < 10) return fail(QStringLiteral("单元格记录过短"));
                ok = add_number(grid, u16(d), u16(d + 2), u16(d + 4), rk_value(u32(d + 6)));
                break;
            case kMulRk: {
                if (r.size < 6) return fail(QStringLiteral("单元格记录过短"));
                const std::uint16_t row = u16(d);
                const std::uint16_t first = u16(d + 2);
                const std::size_t n = (r.size - 6u) / 6u;
                for (std::size_t i = 0; i < n && ok; ++i) {
                    const std::uint8_t* p = d + 4 + 6 * i;
                    ok = add_number(grid, row, static_cast<std::uint16_t>(first + i), u16(p),
                                    rk_value(u32(p + 2)));
                }
                break;
            }
            case kBoolErr:
                if (r.size < 8) return fail(QStringLiteral("单元格记录过短"));
                ok = grid.add_value(u16(d), u16(d + 2), d[7] ? CellKind::Error : CellKind::Boolean,
                                    d[6]);
                break;
            case kFormula: {
                if (r.size < 20) return fail(QStringLiteral("单元格记录过短"));
                const std::uint16_t row = u16(d), col = u16(d + 2);
                const std::uint8_t* res = d + 6;
                if (res[6] == 0xFF && res[7] == 0xFF) {
                    switch (res[0]) {
                        case 0:  // the text follows in a STRING record
                            pending_string = true;
                            pending_row = row;
                            pending_col = col;
                            break;
                        case 1:
                            ok = grid.add_value(row, col, CellKind::Boolean, res[2] ? 1 : 0);
                            break;
                        case 2:
                            ok = grid.add_value(row, col, CellKind::Error, res[2]);
                            break;
                        case 3:
                            ok = grid.add_text(row, col, std::string());
                            break;
                        default:
                            break;
                    }
                } else {
                    ok = add_number(grid, row, col, u16(d + 4), f64(res));
                }
                break;
            }
            case kString: {
                if (!pending_string) break;
                pending_string = false;
                Continued c;
                c.add(d, r.size);
                std::uint16_t t = 0;
                while (rs.peek_type(&t) && t == kContinue) {
                    Record cont;
                    if (!rs.next(&cont, &broken)) break;
                    c.add(cont.data, cont.size);
                }
                std::string s;
                if (!c.unicode_string(&s, false))
                    return fail(QStringLiteral("公式的文本结果已损坏"));
                ok = grid.add_text(pending_row, pending_col, std::move(s));
                break;
            }
            default:
                break;
        }
        if (!ok) return fail(QString::fromStdString(grid.error()));
    }
    if (broken) return fail(QStringLiteral("数据被截断"));
    if (!grid.finish()) return fail(QString::fromStdString(grid.error()));
    return {};
}

}  // namespace

WorkbookResult open_xls_bytes(const QByteArray& bytes) {
    CompoundFile cf(bytes);
    std::string why;
    if (!cf.open(&why))
        return Failure{
            QStringLiteral("不是有效的xls工作簿（%1）").arg(QString::fromStdString(why))};
    if (cf.has_stream("encryptedpackage") || cf.has_stream("encryptioninfo"))
        return Failure{
            QStringLiteral("工作簿设有打开密码（已加密），无法读取，请先取消密码后再试")};
    std::vector<std::uint8_t> stream;
    if (!cf.has_stream("workbook")) {
        if (cf.has_stream("book"))
            return Failure{
                QStringLiteral("不支持 Excel 5.0/95 及更早版本的 .xls "
                               "文件，请在电子表格程序中另存为 .xlsx 后再试")};
        return Failure{QStringLiteral("不是有效的xls工作簿（缺少Workbook数据流）")};
    }
    if (!cf.read_stream("workbook", &stream, &why))
        return Failure{
            QStringLiteral("不是有效的xls工作簿（%1）").arg(QString::fromStdString(why))};
    auto book = std::make_unique<XlsWorkbook>(std::move(stream));
    QString error;
    if (!book->load(&error)) return Failure{error};
    return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace zelvo
