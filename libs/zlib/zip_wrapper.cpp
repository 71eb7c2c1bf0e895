#include "libs/zlib/zip_wrapper.h"

#include "libs/base/descriptor.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"
#include "libs/zlib/target_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace zlib {

namespace {

using detail::Parts;
using detail::TargetTree;

// The most an archive may hold: beyond, it is refused whole.
constexpr zip_int64_t entriesLimit = 10000;
constexpr zip_uint64_t bytesLimit = 1ull << 30;
// The most one entry's name may hold, in bytes, in bytes per part and in
// parts: what the file system takes, and a depth that keeps what one
// unpacking walks and records in step with its archive.
constexpr std::size_t nameBytesLimit = 4096;
constexpr std::size_t partBytesLimit = 255;
constexpr std::size_t levelsLimit = 64;
// The unpacking looks at its stop token after each read of this size.
constexpr std::size_t chunkSize = 64 * 1024;

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

void logError(const std::string& line)
{
    log(LOG_ERROR, "Zip", "unzip", copy(line.data(), static_cast<unsigned int>(line.size())));
}

void logRefused(const std::string& what)
{
    logError("refused entry " + what);
}

void logTooLarge()
{
    logRefused("(more than " + std::to_string(bytesLimit) + " bytes uncompressed)");
}

// One entry as the central directory states it, judged safe to create. Its
// name stays the archive's (zip_get_name), so that the entries cost no copy
// of it.
struct Entry {
    zip_uint64_t index;
    bool folder;
    zip_uint64_t size;
    zip_uint32_t crc;
};

// What splitName finds of a name.
enum class NameCheck { Safe, Unsafe, TooLong, PartTooLong, TooDeep };

// Splits an entry name into the parts of a path below the target. Unsafe
// for a name that could reach outside it or that the file system would read
// otherwise: empty, absolute, holding a backslash or a control byte, or with
// an empty, "." or ".." part; the bounds are checked before the parts are
// made. A name ending in "/" names a folder.
NameCheck splitName(const std::string& name, Parts& parts, bool& folder)
{
    if (name.size() > nameBytesLimit) {
        return NameCheck::TooLong;
    }
    if (name.empty() || name[0] == '/') {
        return NameCheck::Unsafe;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            return NameCheck::Unsafe;
        }
    }
    folder = name.back() == '/';
    const std::string::size_type length = folder ? name.size() - 1 : name.size();
    for (std::string::size_type start = 0;;) {
        const std::string::size_type slash = name.find('/', start);
        // The slash of a folder's name is at length.
        const std::string::size_type end = slash == std::string::npos ? length : slash;
        if (end - start > partBytesLimit) {
            return NameCheck::PartTooLong;
        }
        if (parts.size() == levelsLimit) {
            return NameCheck::TooDeep;
        }
        parts.push_back(name.substr(start, end - start));
        if (parts.back().empty() || parts.back() == "." || parts.back() == "..") {
            return NameCheck::Unsafe;
        }
        if (end == length) {
            return NameCheck::Safe;
        }
        start = end + 1;
    }
}

// What a refused name logs after "refused entry ".
std::string refusal(NameCheck check, const std::string& name)
{
    switch (check) {
    case NameCheck::TooLong:
        return "(name of more than " + std::to_string(nameBytesLimit) + " bytes)";
    case NameCheck::PartTooLong:
        return "(name part of more than " + std::to_string(partBytesLimit) + " bytes)";
    case NameCheck::TooDeep:
        return "(name of more than " + std::to_string(levelsLimit) + " levels)";
    default:
        return name;
    }
}

// Whether the external attributes, read as a Unix mode whatever host made
// the entry (some unpackers read them so for any host), state a type other
// than a file or a folder: a link, a device, a FIFO or a socket. Such an
// archive is refused: nothing here creates one, and no module holds one.
bool statesSpecialFile(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return true;
    }
    const mode_t type = (attributes >> 16) & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

struct ArchiveClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;

struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryData = std::unique_ptr<zip_file_t, EntryClose>;

// The regular file open as fd, read as an archive from its start through a
// descriptor of its own (fd stays the caller's); null after a log line that
// names it.
Archive openArchive(int fd, const std::string& name)
{
    struct stat status {};
    Descriptor own(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid() || ::fstat(own.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        logError("cannot read archive " + name);
        return Archive();
    }
    int code = ZIP_ER_OK;
    Archive archive(zip_fdopen(own.get(), 0, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        logError("cannot read archive " + name + " (" + zip_error_strerror(&error) + ")");
        zip_error_fini(&error);
        return archive;
    }
    // The archive has taken the descriptor over.
    own.release();
    return archive;
}

// Judges what the central directory states before anything is created:
// the count, each name, type and encryption, the sizes stated in all. False
// after logging the refusal, and without a line once the token stopped:
// a directory of many deep names takes a while to judge.
bool judge(zip_t* archive, const StopToken& stop, std::vector<Entry>& entries)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > entriesLimit) {
        logRefused("(" + std::to_string(count) + " entries)");
        return false;
    }
    constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    zip_uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (stop.stopped()) {
            return false;
        }
        // The name's bytes as they stand (a NUL byte reads as a blank): what
        // is judged is what is created, with no conversion in between.
        zip_stat_t status;
        zip_stat_init(&status);
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &status) != 0 || (status.valid & needed) != needed) {
            logError("damaged entry #" + std::to_string(index));
            return false;
        }
        const std::string name = status.name;
        Entry entry{index, false, status.size, status.crc};
        Parts parts;
        const NameCheck check = splitName(name, parts, entry.folder);
        if (check != NameCheck::Safe) {
            logRefused(refusal(check, name));
            return false;
        }
        if (status.encryption_method != ZIP_EM_NONE || statesSpecialFile(archive, index)) {
            logRefused(name);
            return false;
        }
        if ((status.valid & ZIP_STAT_CRC) == 0) {
            logError("damaged entry " + name);
            return false;
        }
        if (status.size > bytesLimit - total) {
            logTooLarge();
            return false;
        }
        total += status.size;
        entries.push_back(entry);
    }
    return true;
}

// Unpacks the judged entries below one target folder, counting the bytes it
// really inflates.
class Unpacking {
public:
    Unpacking(zip_t* archive, const StopToken& stop, const std::function<void()>& written)
        : m_archive(archive), m_stop(stop), m_written(written), m_buffer(chunkSize)
    {
    }

    // False when the folder cannot be made or opened, after a log line.
    bool open(const std::string& dir)
    {
        if (!m_tree.open(dir)) {
            logError("cannot create " + dir);
            return false;
        }
        return true;
    }

    // Creates the entries; on success keeps them. False (after a log line,
    // unless the token stopped) removes what was created.
    bool run(const std::vector<Entry>& entries)
    {
        for (const Entry& entry : entries) {
            if (m_stop.stopped() || !create(entry)) {
                return false;
            }
        }
        m_tree.keep();
        return true;
    }

private:
    bool create(const Entry& entry)
    {
        const char* const stated = zip_get_name(m_archive, entry.index, ZIP_FL_ENC_RAW);
        if (stated == nullptr) {
            logError("damaged entry #" + std::to_string(entry.index));
            return false;
        }
        // Split again as judged: the parts of one entry at a time are held.
        const std::string name = stated;
        Parts parts;
        bool folder = false;
        splitName(name, parts, folder);
        if (entry.folder) {
            if (!m_tree.makeFolders(parts)) {
                logError("cannot create " + name);
                return false;
            }
            return true;
        }
        Descriptor file = m_tree.createFile(parts);
        if (!file.valid()) {
            logError("cannot create " + name);
            return false;
        }
        if (!inflate(entry, name, file.get())) {
            return false;
        }
        if (!file.close()) {
            logError("cannot write " + name);
            return false;
        }
        return true;
    }

    // Inflates the entry's data into the file. Its bytes may not pass the
    // size it states, nor all bytes the archive's bound; they must match the
    // stated size and CRC-32 in the end.
    bool inflate(const Entry& entry, const std::string& name, int fd)
    {
        const EntryData data(zip_fopen_index(m_archive, entry.index, 0));
        if (!data) {
            logError("damaged entry " + name);
            return false;
        }
        zip_uint64_t written = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        while (!m_stop.stopped()) {
            const zip_int64_t n = zip_fread(data.get(), m_buffer.data(), m_buffer.size());
            if (n < 0) {
                logError("damaged entry " + name);
                return false;
            }
            const auto size = static_cast<zip_uint64_t>(n);
            if (size == 0) {
                if (written != entry.size || crc != entry.crc) {
                    logError("damaged entry " + name);
                    return false;
                }
                return true;
            }
            if (size > entry.size - written) {
                logRefused(name);
                return false;
            }
            if (size > bytesLimit - m_inflated) {
                logTooLarge();
                return false;
            }
            written += size;
            m_inflated += size;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(m_buffer.data()), static_cast<uInt>(size));
            if (writeAll(fd, m_buffer.data(), static_cast<std::size_t>(size)) != 0) {
                logError("cannot write " + name);
                return false;
            }
            if (m_written) {
                m_written();
            }
        }
        return false;
    }

    zip_t* m_archive;
    const StopToken& m_stop;
    const std::function<void()>& m_written;
    std::vector<char> m_buffer;
    TargetTree m_tree;
    // All bytes inflated so far.
    zip_uint64_t m_inflated = 0;
};

}  // namespace

namespace detail {

bool unzip(int archive, const String& name, const String& dir, const StopToken& stop,
           const std::function<void()>& written)
{
    if (stop.stopped()) {
        return false;
    }
    const Archive opened = openArchive(archive, text(name));
    std::vector<Entry> entries;
    if (!opened || !judge(opened.get(), stop, entries)) {
        return false;
    }
    if (entries.empty()) {
        return true;
    }
    Unpacking unpacking(opened.get(), stop, written);
    return unpacking.open(text(dir)) && unpacking.run(entries);
}

bool unzip(const String& archive, const String& dir, const StopToken& stop, const std::function<void()>& written)
{
    if (stop.stopped()) {
        return false;
    }
    // Whatever the path names, judged on the descriptor.
    const Descriptor opened = openWithoutWaiting(archive.str(), O_RDONLY);
    return unzip(opened.get(), archive, dir, stop, written);
}

}  // namespace detail

bool Zip::unzip(const String& archive, const String& dir, const StopToken& stop)
{
    return detail::unzip(archive, dir, stop, nullptr);
}

String Zip::DecompressPackage(const String& package)
{
    const unsigned int dot = package.rfind('.');
    const String base = (dot == String::npos ? package : package.range(0, dot)).replace('\\', '/');
    const unsigned int slash = base.rfind('/');
    const String directory = slash == String::npos ? base : base.range(0, slash);
    const String name = slash == String::npos ? String::null : base.substr(slash + 1);
    unzip(package, String(directory + '/'));
    const String expected(base + '/' + name);
    if (File::exists(expected)) {
        return expected;
    }
    log(LOG_TRACE, "Zip", "DecompressPackage", String("cannot find " + expected));
    return String::null;
}

}  // namespace zlib
}  // namespace z2iveroded
