/*
 * Writes a zip archive to a QIODevice strictly front to back, never seeking, so sizes and CRC
 * follow each entry's data. Calls run begin(), any number of write(), then end() for each entry,
 * and finish() last to add the central directory. Headers and deflate output share one buffer,
 * out_, which flush_out() empties; offset_ + out_used_ is therefore the current archive position.
 * The first failure sticks in failed_, and later calls then return false. Sizes or offsets above
 * zip64_limit_ switch the affected records to their 64-bit forms.
 */
#include "sheets/zip_stream_writer.h"

#include <QDateTime>
#include <QIODevice>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace zelvo {

namespace {

constexpr std::size_t kOutBuffer = 1u << 20;
constexpr std::uint32_t kLocalHeader = 0x04034b50, kDataDescriptor = 0x08074b50,
                        kCentralHeader = 0x02014b50, kEnd = 0x06054b50, kZip64End = 0x06064b50,
                        kZip64Locator = 0x07064b50;
// Bit 3: sizes and CRC follow the data; bit 11: names are UTF-8.
constexpr std::uint16_t kFlags = 0x0808;

// Builds records in little-endian order whatever the host: u32(0x04034b50) appends 50 4B 03 04.
// u16() keeps only the low 16 bits, so callers must check the range first.
struct Bytes {
    std::string b;
    void u16(std::uint32_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
};

}  // namespace

// One zlib state serves all entries. ready records that deflateInit2 succeeded, so the destructor
// never ends a state that was not set up.
struct ZipStreamWriter::Stream {
    z_stream z{};
    bool ready = false;
    ~Stream() {
        if (ready) deflateEnd(&z);
    }
};

// zip64_limit can lower the 64-bit threshold but not raise it above kZip64Limit. One timestamp is
// taken here and used for every entry, which keeps local and central headers in agreement.
ZipStreamWriter::ZipStreamWriter(QIODevice* device, int level, std::uint64_t zip64_limit)
    : device_(device),
      level_(level),
      zip64_limit_(std::min<std::uint64_t>(zip64_limit, kZip64Limit)),
      z_(std::make_unique<Stream>()),
      out_(kOutBuffer) {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Seconds are stored in steps of two: 13:45:31 packs as 13, 45, 15, giving 28079.
    dos_time_ = static_cast<std::uint16_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    // The year field counts from 1980, so earlier clocks are clamped to keep it from going
    // negative. 2024-03-05 packs as 44, 3, 5.
    dos_date_ = static_cast<std::uint16_t>(((std::max(d.year(), 1980) - 1980) << 9) |
                                           (d.month() << 5) | d.day());
}

// Nothing is flushed here: buffered bytes and the central directory reach the device only through
// finish().
ZipStreamWriter::~ZipStreamWriter() = default;

// Keeps the first message, since later errors are usually consequences of it. Returning false lets
// callers write "return fail(...)".
bool ZipStreamWriter::fail(const QString& why) {
    if (!failed_) error_ = why;
    failed_ = true;
    return false;
}

bool ZipStreamWriter::flush_out() {
    if (failed_) return false;
    std::size_t done = 0;
    // The device may accept fewer bytes than offered, so the loop continues from where it stopped;
    // zero progress counts as failure, which avoids spinning forever.
    while (done < out_used_) {
        const qint64 n = device_->write(reinterpret_cast<const char*>(out_.data()) + done,
                                        static_cast<qint64>(out_used_ - done));
        if (n <= 0) return fail(device_->errorString());
        done += static_cast<std::size_t>(n);
    }
    offset_ += out_used_;
    out_used_ = 0;
    return true;
}

bool ZipStreamWriter::put(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (out_used_ == out_.size() && !flush_out()) return false;
        const std::size_t n = std::min(size, out_.size() - out_used_);
        std::memcpy(out_.data() + out_used_, p, n);
        out_used_ += n;
        p += n;
        size -= n;
    }
    return !failed_;
}

bool ZipStreamWriter::begin(const std::string& name) {
    if (failed_) return false;
    if (in_entry_ && !end()) return false;
    if (name.size() > 0xFFFF) return fail(QStringLiteral("压缩包内的文件名过长"));
    current_ = Entry{};
    current_.name = name;
    // Taken before the header is queued, because the central directory must point at the local
    // header. Buffered bytes count as already written.
    current_.offset = offset_ + out_used_;
    Bytes h;
    h.u32(kLocalHeader);
    h.u16(20);
    h.u16(kFlags);
    h.u16(8);  // deflate
    h.u16(dos_time_);
    h.u16(dos_date_);
    h.u32(0);  // CRC and sizes: in the data descriptor
    h.u32(0);
    h.u32(0);
    h.u16(static_cast<std::uint32_t>(name.size()));
    h.u16(0);
    h.b += name;
    if (!put(h.b.data(), h.b.size())) return false;

    if (z_->ready) {
        // Resetting reuses zlib's allocations while dropping the previous entry's history, so each
        // entry decompresses on its own.
        if (deflateReset(&z_->z) != Z_OK) return fail(QStringLiteral("压缩失败"));
    } else {
        // Raw deflate (no zlib wrapper), as the zip format wants it.
        if (deflateInit2(&z_->z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail(QStringLiteral("压缩失败"));
        z_->ready = true;
    }
    in_entry_ = true;
    return true;
}

bool ZipStreamWriter::deflate_input(const char* data, std::size_t size, int flush) {
    z_stream& z = z_->z;
    // zlib counts in 32 bits: feed huge inputs in slices.
    constexpr std::size_t kSlice = 1u << 30;
    // A do-while, so that end() can pass size 0 and still run deflate once with Z_FINISH.
    do {
        const std::size_t slice = std::min(size, kSlice);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(slice);
        // Only the last slice carries the caller's flush mode: 2.5 GiB goes in as 1, 1 and 0.5
        // GiB, the first two with Z_NO_FLUSH.
        const int f = slice == size ? flush : Z_NO_FLUSH;
        for (;;) {
            if (out_used_ == out_.size() && !flush_out()) return false;
            const std::size_t room = out_.size() - out_used_;
            z.next_out = out_.data() + out_used_;
            z.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&z, f);
            // Z_BUF_ERROR is not fatal: it only means no progress was possible, as when the
            // previous round used up the input and filled the buffer exactly.
            if (rc == Z_STREAM_ERROR) return fail(QStringLiteral("压缩失败"));
            const std::size_t produced = room - z.avail_out;
            out_used_ += produced;
            current_.compressed += produced;
            // Finishing needs Z_STREAM_END. Otherwise the input must be used up with output room
            // left over; a full buffer may mean zlib still holds pending output.
            if (f == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        }
        data += slice;
        size -= slice;
    } while (size > 0);
    return true;
}

bool ZipStreamWriter::write(const char* data, std::size_t size) {
    if (failed_ || !in_entry_) return false;
    // Returns before the CRC step because crc32_z restarts at its initial value when given a null
    // pointer, which would lose the running checksum.
    if (size == 0) return true;
    current_.crc = static_cast<std::uint32_t>(
        crc32_z(current_.crc, reinterpret_cast<const Bytef*>(data), size));
    current_.size += size;
    return deflate_input(data, size, Z_NO_FLUSH);
}

bool ZipStreamWriter::end() {
    if (failed_ || !in_entry_) return false;
    if (!deflate_input("", 0, Z_FINISH)) return false;
    in_entry_ = false;
    const bool big = current_.size > zip64_limit_ || current_.compressed > zip64_limit_;
    Bytes d;
    d.u32(kDataDescriptor);
    d.u32(current_.crc);
    if (big) {
        d.u64(current_.compressed);
        d.u64(current_.size);
    } else {
        d.u32(static_cast<std::uint32_t>(current_.compressed));
        d.u32(static_cast<std::uint32_t>(current_.size));
    }
    // The descriptor has already copied its values, so current_ can be moved away; begin() assigns
    // a new one.
    entries_.push_back(std::move(current_));
    return put(d.b.data(), d.b.size());
}

bool ZipStreamWriter::finish() {
    if (failed_) return false;
    if (in_entry_ && !end()) return false;
    const std::uint64_t cd_start = offset_ + out_used_;
    for (const Entry& e : entries_) {
        const bool big_size = e.size > zip64_limit_, big_comp = e.compressed > zip64_limit_,
                   big_off = e.offset > zip64_limit_;
        Bytes extra;
        if (big_size || big_comp || big_off) {
            Bytes body;
            // The order is fixed: size, compressed size, offset, each present only if its 32-bit
            // field below holds 0xFFFFFFFF. With only the offset too big, the body is 8 bytes and
            // the whole extra field 12.
            if (big_size) body.u64(e.size);
            if (big_comp) body.u64(e.compressed);
            if (big_off) body.u64(e.offset);
            extra.u16(0x0001);
            extra.u16(static_cast<std::uint32_t>(body.b.size()));
            extra.b += body.b;
        }
        const bool zip64 = !extra.b.empty();
        Bytes h;
        h.u32(kCentralHeader);
        h.u16(zip64 ? 45 : 20);  // made by: MS-DOS attributes
        h.u16(zip64 ? 45 : 20);
        h.u16(kFlags);
        h.u16(8);
        h.u16(dos_time_);
        h.u16(dos_date_);
        h.u32(e.crc);
        h.u32(big_comp ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.compressed));
        h.u32(big_size ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.size));
        h.u16(static_cast<std::uint32_t>(e.name.size()));
        h.u16(static_cast<std::uint32_t>(extra.b.size()));
        h.u16(0);  // comment
        h.u16(0);  // disk
        h.u16(0);  // internal attributes
        h.u32(0);  // external attributes
        h.u32(big_off ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.offset));
        h.b += e.name;
        h.b += extra.b;
        if (!put(h.b.data(), h.b.size())) return false;
    }
    const std::uint64_t cd_end = offset_ + out_used_;
    const std::uint64_t cd_size = cd_end - cd_start;
    const std::uint64_t count = entries_.size();
    // 0xFFFF entries already need the 64-bit record, since that value in the 16-bit count is the
    // marker for it.
    const bool zip64_end = count >= 0xFFFF || cd_size > zip64_limit_ || cd_start > zip64_limit_;
    Bytes t;
    if (zip64_end) {
        t.u32(kZip64End);
        // Counts what follows this field: 2+2+4+4 bytes, then four 8-byte values.
        t.u64(44);  // size of the rest of this record
        t.u16(45);
        t.u16(45);
        t.u32(0);
        t.u32(0);
        t.u64(count);
        t.u64(count);
        t.u64(cd_size);
        t.u64(cd_start);
        t.u32(kZip64Locator);
        t.u32(0);
        // The zip64 end record starts right where the directory stops, so cd_end is its position.
        t.u64(cd_end);
        t.u32(1);
    }
    t.u32(kEnd);
    t.u16(0);
    t.u16(0);
    t.u16(zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    t.u16(zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    t.u32(zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
    t.u32(zip64_end ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_start));
    t.u16(0);
    return put(t.b.data(), t.b.size()) && flush_out();
}

}  // namespace zelvo
