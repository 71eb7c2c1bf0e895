// Zip archives written byte by byte for the tests, so that a test states
// exactly what a hostile archive holds: any "made by" host, attributes,
// flags, sizes and CRC-32 that lie, an end record whose entry count wraps,
// Zip64 records. Only what the tests need: one disk, no comments, no data
// descriptors.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace z2test {

// One entry as both of its headers state it.
struct ZipEntry {
    std::string name;
    // The bytes as they stand in the archive (deflated when method is 8).
    std::string data;
    std::uint16_t method = 0;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    // The high byte of "version made by": 3 is Unix.
    std::uint8_t host = 3;
    // The high 16 bits hold a Unix mode.
    std::uint32_t attributes = 0100644u << 16;
    // General purpose bits; bit 0 marks an encrypted entry.
    std::uint16_t flags = 0;
    // Extra fields, as bytes, in both headers.
    std::string extra;
};

inline std::uint32_t crcOf(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline ZipEntry storedEntry(const std::string& name, const std::string& bytes)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = bytes;
    entry.size = static_cast<std::uint32_t>(bytes.size());
    entry.crc = crcOf(bytes);
    return entry;
}

inline ZipEntry folderEntry(const std::string& name, std::uint32_t mode = 0700)
{
    ZipEntry entry = storedEntry(name, "");
    entry.attributes = (0040000u | mode) << 16;
    return entry;
}

// A deflated entry of count copies of the piece, deflated as a stream so
// that a large entry never stands whole in memory.
inline ZipEntry deflatedEntry(const std::string& name, const std::string& piece, std::uint64_t count = 1)
{
    ZipEntry entry;
    entry.name = name;
    entry.method = 8;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    char output[65536];
    for (std::uint64_t i = 0; i <= count; ++i) {
        const bool last = i == count;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = last ? 0 : static_cast<uInt>(piece.size());
        if (!last) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        }
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output);
            stream.avail_out = sizeof output;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            entry.data.append(output, sizeof output - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    entry.size = static_cast<std::uint32_t>(piece.size() * count);
    entry.crc = static_cast<std::uint32_t>(crc);
    return entry;
}

class ZipWriter {
public:
    // With zip64, every entry states its sizes and offset in a Zip64 extra
    // field and the archive ends with Zip64 end records.
    explicit ZipWriter(bool zip64 = false) : m_zip64(zip64) {}

    ZipWriter& add(const ZipEntry& entry)
    {
        const std::uint32_t offset = static_cast<std::uint32_t>(m_body.size());
        const std::string localExtra = m_zip64 ? zip64Extra(entry, std::nullopt) + entry.extra : entry.extra;
        put32(m_body, 0x04034b50);
        header(m_body, entry, localExtra);
        m_body += entry.name;
        m_body += localExtra;
        m_body += entry.data;

        const std::string centralExtra = m_zip64 ? zip64Extra(entry, offset) + entry.extra : entry.extra;
        put32(m_central, 0x02014b50);
        put16(m_central, static_cast<std::uint16_t>(entry.host << 8 | 30));
        header(m_central, entry, centralExtra);
        put16(m_central, 0);  // comment length
        put16(m_central, 0);  // disk
        put16(m_central, 0);  // internal attributes
        put32(m_central, entry.attributes);
        put32(m_central, m_zip64 ? 0xffffffffu : offset);
        m_central += entry.name;
        m_central += centralExtra;
        ++m_count;
        return *this;
    }

    // The archive. Its end record states statedCount entries when given
    // (the real count otherwise, cut to 16 bits as the record holds it).
    std::string finish(std::optional<std::uint16_t> statedCount = std::nullopt) const
    {
        std::string archive = m_body + m_central;
        const auto centralSize = static_cast<std::uint32_t>(m_central.size());
        const auto centralOffset = static_cast<std::uint32_t>(m_body.size());
        if (m_zip64) {
            const auto record = static_cast<std::uint64_t>(archive.size());
            put32(archive, 0x06064b50);
            put64(archive, 44);
            put16(archive, 3 << 8 | 45);
            put16(archive, 45);
            put32(archive, 0);
            put32(archive, 0);
            put64(archive, m_count);
            put64(archive, m_count);
            put64(archive, centralSize);
            put64(archive, centralOffset);
            put32(archive, 0x07064b50);
            put32(archive, 0);
            put64(archive, record);
            put32(archive, 1);
        }
        const std::uint16_t count = statedCount ? *statedCount : static_cast<std::uint16_t>(m_count);
        put32(archive, 0x06054b50);
        put16(archive, 0);
        put16(archive, 0);
        put16(archive, m_zip64 ? 0xffff : count);
        put16(archive, m_zip64 ? 0xffff : count);
        put32(archive, m_zip64 ? 0xffffffffu : centralSize);
        put32(archive, m_zip64 ? 0xffffffffu : centralOffset);
        put16(archive, 0);
        return archive;
    }

private:
    static void put16(std::string& out, std::uint16_t value)
    {
        out += static_cast<char>(value & 0xff);
        out += static_cast<char>(value >> 8);
    }
    static void put32(std::string& out, std::uint32_t value)
    {
        put16(out, static_cast<std::uint16_t>(value & 0xffff));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }
    static void put64(std::string& out, std::uint64_t value)
    {
        put32(out, static_cast<std::uint32_t>(value & 0xffffffffu));
        put32(out, static_cast<std::uint32_t>(value >> 32));
    }

    // From "version needed" to the extra field length: the part that the
    // local and the central header share.
    void header(std::string& out, const ZipEntry& entry, const std::string& extra) const
    {
        put16(out, m_zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, 0);       // time
        put16(out, 0x21);    // date: 1980-01-01
        put32(out, entry.crc);
        put32(out, m_zip64 ? 0xffffffffu : static_cast<std::uint32_t>(entry.data.size()));
        put32(out, m_zip64 ? 0xffffffffu : entry.size);
        put16(out, static_cast<std::uint16_t>(entry.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
    }

    static std::string zip64Extra(const ZipEntry& entry, std::optional<std::uint32_t> offset)
    {
        std::string extra;
        put16(extra, 0x0001);
        put16(extra, offset ? 24 : 16);
        put64(extra, entry.size);
        put64(extra, entry.data.size());
        if (offset) {
            put64(extra, *offset);
        }
        return extra;
    }

    bool m_zip64;
    std::string m_body;
    std::string m_central;
    std::uint64_t m_count = 0;
};

// The order of the entries of the deepest shape.
enum class DeepOrder {
    // One chain's files after the other's: each entry but a chain's first
    // lies in the folder of the entry before it.
    OneBranch,
    // The chains in turn: each entry lies in another branch than the entry
    // before it, 63 levels away.
    Alternating,
};

// Adds the largest shape the unpacker's bounds allow: one-byte files at
// level 64, files of them at the end of each of chains chains of 63 folders
// ("c<chain>/a/.../a/f<file>"); 10 chains of 1,000 files make the 10,000
// entries an archive may hold. With badLast, the CRC of the last entry
// ("c<chains - 1>/.../f<files - 1>" in either order) is wrong.
inline void addDeepest(ZipWriter& writer, bool badLast, int chains = 10, int files = 1000,
                       DeepOrder order = DeepOrder::OneBranch)
{
    std::string levels;
    for (int level = 0; level < 62; ++level) {
        levels += "a/";
    }
    const bool alternating = order == DeepOrder::Alternating;
    const int outer = alternating ? files : chains;
    const int inner = alternating ? chains : files;
    for (int i = 0; i < outer; ++i) {
        for (int j = 0; j < inner; ++j) {
            const int chain = alternating ? j : i;
            const int file = alternating ? i : j;
            ZipEntry entry = storedEntry("c" + std::to_string(chain) + "/" + levels + "f" + std::to_string(file), "x");
            if (badLast && i == outer - 1 && j == inner - 1) {
                entry.crc ^= 1;
            }
            writer.add(entry);
        }
    }
}

// An archive of that shape alone.
inline std::string deepestArchive(bool badLast, int chains = 10, int files = 1000,
                                  DeepOrder order = DeepOrder::OneBranch)
{
    ZipWriter writer;
    addDeepest(writer, badLast, chains, files, order);
    return writer.finish();
}

}  // namespace z2test
