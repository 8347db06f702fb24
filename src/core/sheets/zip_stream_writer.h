#pragma once
// A zip archive written front to back onto an open device: each part is
// deflated as it arrives, so no part is ever held whole in memory.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QIODevice;

namespace zelvo {

class ZipStreamWriter {
public:
    // Sizes and offsets above this limit are written in the ZIP64 form; the
    // format's own limit unless a test wants that form on small archives.
    static constexpr std::uint64_t kZip64Limit = 0xFFFFFFFEull;

    // level: zlib compression level of the parts (0 stores them deflated
    // without compression). The device must stay open until finish().
    explicit ZipStreamWriter(QIODevice* device, int level = 2,
                             std::uint64_t zip64_limit = kZip64Limit);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter&) = delete;
    ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

    // One part at a time: begin, any number of writes, end. Every call
    // returns false once writing failed; error() then names the reason.
    bool begin(const std::string& name);
    bool write(const char* data, std::size_t size);
    bool write(const std::string& s) { return write(s.data(), s.size()); }
    bool end();
    // The central directory; the device is then complete (and not closed).
    bool finish();

    bool failed() const { return failed_; }
    const QString& error() const { return error_; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, size = 0, offset = 0;
    };

    bool deflate_input(const char* data, std::size_t size, int flush);
    bool put(const void* data, std::size_t size);
    bool flush_out();
    bool fail(const QString& why);

    QIODevice* device_;
    int level_;
    std::uint64_t zip64_limit_;
    struct Stream;
    std::unique_ptr<Stream> z_;
    bool in_entry_ = false;
    bool failed_ = false;
    QString error_;
    std::vector<Entry> entries_;
    Entry current_;
    std::uint64_t offset_ = 0;        // bytes handed to the device so far
    std::vector<unsigned char> out_;  // bytes waiting for the device
    std::size_t out_used_ = 0;
    std::uint16_t dos_time_ = 0, dos_date_ = 0;
};

}  // namespace zelvo
