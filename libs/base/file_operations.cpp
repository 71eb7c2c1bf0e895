// The static File operations on single files and path texts, and the user
// data directory.
#include "libs/base/file.h"

#include "libs/base/arch/userhome.h"
#include "libs/base/log.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/placefile.h"
#include "libs/base/regularfile.h"
#include "libs/base/stringaddition.h"
#include "libs/base/systemerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace z2iveroded {
namespace {

// Exception texts name the unit, libs/base/file, whose single-file
// operations this file holds.
const char unitFile[] = "file.cpp";

// Appended to the home directory: the one place that names the user data
// directory.
const char* const userDataDirectoryName = "/.Nuvora/";

// What the client keeps below the data directory needs this much of a
// path's length: its deepest file, Plugin/PKIs/<organisation>/<certificate>
// and a temporary's ending, with two names from the gateway of up to
// NAME_MAX bytes each, takes some 540 bytes; the rest is for the entries
// of the module folders.
const std::size_t userDataRoom = 1024;

// Large enough that the stream passes each chunk straight to the system.
const unsigned int copyChunk = 256 * 1024;

// The longest content a String takes: its block holds a NUL behind the
// bytes, and the pool rounds the block up to 64 bytes in 32 bits.
constexpr unsigned int longestString = String::npos - 64;
static_assert(MemoryBlockPool::computeSize(longestString + 1) == longestString + 1 &&
                  MemoryBlockPool::computeSize(longestString + 2) == 0,
              "the longest String's block is the largest the pool makes");

// A file that opened but could not be read whole: the TRACE line, beside
// that of a failed open, then the EFile.
[[noreturn]] void refuseRead(const String& path, int code)
{
    log(LOG_TRACE, "File", "readAllFile", String("cannot read ") + path + ": " + systemErrorText(code));
    throw EFile(code, "EFile", unitFile, __LINE__);
}

DateTime statTime(const String& path, struct timespec stat::*field)
{
    struct stat status {};
    if (::stat(path.str(), &status) != 0) {
        return DateTime(0L);
    }
    return DateTime(static_cast<long>((status.*field).tv_sec));
}

// The path up to and including the last slash at or before pos, double
// quotes removed; the path unchanged when there is none.
String upToSlash(const String& path, unsigned int fromEnd)
{
    const String copy = path.replace('\\', '/').remove('"');
    if (copy.length() < fromEnd + 1) {
        return path;
    }
    const unsigned int slash = copy.rfind('/', copy.length() - 1 - fromEnd);
    if (slash == String::npos) {
        return path;
    }
    return copy.substr(0, slash + 1);
}

// The path when it is absolute, else empty: a relative home folder would
// put the user's data below whatever folder the run happens to stand in.
String absoluteFolder(const char* path)
{
    return path != nullptr && path[0] == '/' ? z2iveroded::copy(path) : String();
}

// One file written whole, in place: unless finish() saw every byte reach
// it, what was written goes, so that nothing half-written is left. Only a
// regular file goes: a device or a FIFO written to stays.
class InPlaceWrite {
public:
    InPlaceWrite(File& file, const String& path) : m_file(file), m_path(path) {}
    ~InPlaceWrite()
    {
        struct stat status {};
        if (!m_finished && ::lstat(m_path.str(), &status) == 0 && S_ISREG(status.st_mode)) {
            ::unlink(m_path.str());
        }
    }
    InPlaceWrite(const InPlaceWrite&) = delete;
    InPlaceWrite& operator=(const InPlaceWrite&) = delete;

    // Closes the file; EFile with the system's errno when a write or the
    // close failed.
    void finish()
    {
        if (!m_file.close()) {
            throw EFile(m_file.error(), "EFile", unitFile, __LINE__);
        }
        m_finished = true;
    }

private:
    File& m_file;
    const String m_path;
    bool m_finished = false;
};

}  // namespace

String File::readAllFile(const String& path)
{
    File file;
    if (!file.open(path, READ)) {
        log(LOG_TRACE, "File", "readAllFile", String(String("cannot open ") + path));
        throw EFile("EFile", unitFile, __LINE__);
    }
    return file.readToMeasuredEnd(path);
}

String File::readAllFile(int descriptor, const String& path)
{
    File file;
    if (!file.open(descriptor, path, READ)) {
        log(LOG_TRACE, "File", "readAllFile", String(String("cannot open ") + path));
        throw EFile(errno, "EFile", unitFile, __LINE__);
    }
    return file.readToMeasuredEnd(path);
}

String File::readToMeasuredEnd(const String& path)
{
    // The size measured at the open: no second fstat.
    if (m_knownSize > longestString) {
        refuseRead(path, EOVERFLOW);
    }
    const auto size = static_cast<unsigned int>(m_knownSize);
    String content;
    if (size != 0) {
        // Straight into the String: the bytes pass once, and a read that
        // fails is told from the end of the file.
        const ssize_t got = m_buffer.read(content.reserve(size), size);
        if (got != static_cast<ssize_t>(size)) {
            // Fewer bytes than measured: the file shrank, or a read failed.
            refuseRead(path, got < 0 && errno != 0 ? errno : EIO);
        }
        content.resize(size);
    }
    return content;
}

void File::writeAllFile(const String& path, const String& content)
{
    const Placement placed =
        placeFile(path.replace('\\', '/'), content.array(), content.length(), Durability::Unsynced);
    if (placed.error != 0 && !placed.made) {
        log(LOG_TRACE, "File", "writeAllFile", String(String("cannot open ") + path));
    }
    if (placed.error != 0) {
        throw EFile(placed.error, "EFile", unitFile, __LINE__);
    }
}

bool File::exists(const String& path)
{
    // Told from the file's status and the user's rights: an open could
    // wait (a FIFO) or take what is no file (a folder) for one.
    const String converted = path.replace('\\', '/');
    return regularFileKind(converted, Links::Follow, Owner::Anyone) == FileKind::Regular &&
           ::faccessat(AT_FDCWD, converted.str(), R_OK, AT_EACCESS) == 0;
}

unsigned int File::getFileSize(const String& path)
{
    File file;
    if (!file.open(path, READ)) {
        throw EFile("EFile", unitFile, __LINE__);
    }
    return file.size();
}

DateTime File::getFileCreation(const String& path)
{
    return statTime(path, &stat::st_ctim);
}

DateTime File::getFileLastAccess(const String& path)
{
    return statTime(path, &stat::st_atim);
}

DateTime File::getFileLastWrite(const String& path)
{
    return statTime(path, &stat::st_mtim);
}

void File::move(const String& from, const String& to)
{
    if (std::rename(from.replace('\\', '/').str(), to.replace('\\', '/').str()) != 0) {
        throw EFile("EFile", unitFile, __LINE__);
    }
}

void File::copy(const String& from, const String& to)
{
    const String source = from.replace('\\', '/');
    const String target = to.replace('\\', '/');
    File in;
    if (!in.open(source, READ)) {
        throw EFile("EFile", unitFile, __LINE__);
    }
    // Opening the target truncates it: copying a file onto itself (or onto
    // a hard link to it) would empty it.
    struct stat sourceStatus {};
    struct stat targetStatus {};
    if (::stat(source.str(), &sourceStatus) == 0 && ::stat(target.str(), &targetStatus) == 0 &&
        sourceStatus.st_dev == targetStatus.st_dev && sourceStatus.st_ino == targetStatus.st_ino) {
        throw EFile("EFile", unitFile, __LINE__);
    }
    File out;
    if (!out.open(target, WRITE)) {
        throw EFile("EFile", unitFile, __LINE__);
    }
    InPlaceWrite whole(out, target);
    // The size at the start bounds the copy; a source that shrank meanwhile
    // ends it early.
    std::unique_ptr<char[]> chunk(new char[copyChunk]);
    unsigned int left = in.size();
    while (left != 0) {
        const unsigned int n = left < copyChunk ? left : copyChunk;
        const unsigned int got = in.readBytes(chunk.get(), n);
        out.write(chunk.get(), got);
        if (got != n) {
            break;
        }
        left -= n;
    }
    whole.finish();
    if (::stat(source.str(), &sourceStatus) == 0) {
        struct utimbuf times {};
        times.actime = sourceStatus.st_atime;
        times.modtime = sourceStatus.st_mtime;
        ::utime(target.str(), &times);
    }
}

void File::copy(const List<String>& from, const List<String>& to)
{
    auto source = from.begin();
    auto target = to.begin();
    for (; source != from.end() && target != to.end(); ++source, ++target) {
        try {
            copy(*source, *target);
        } catch (EFile&) {
            // A pair that cannot be copied is skipped.
        }
    }
}

void File::remove(const String& path)
{
    if (std::remove(path.replace('\\', '/').str()) != 0) {
        throw EFile("EFile", unitFile, __LINE__);
    }
}

void File::setReadOnly(const String&)
{
    throw EFile("EFile", unitFile, __LINE__);
}

void File::removeReadOnly(const String&)
{
    throw EFile("EFile", unitFile, __LINE__);
}

void File::setAttributeTemporary(const String&)
{
    throw EFile("EFile", unitFile, __LINE__);
}

String File::getFileName(const String& path)
{
    const String converted = path.replace('\\', '/');
    const unsigned int slash = converted.rfind('/');
    return slash == String::npos ? converted : converted.substr(slash + 1);
}

String File::getFolderName(const String& path)
{
    const String converted = path.replace('\\', '/');
    const unsigned int length = converted.length();
    const unsigned int slash = length < 2 ? String::npos : converted.rfind('/', length - 2);
    const String last = slash == String::npos ? converted : converted.substr(slash + 1);
    return last.left('/', false);
}

String File::getFileExtension(const String& path)
{
    return path.rright('.');
}

String File::getPath(const String& path)
{
    return upToSlash(path, 0);
}

String File::getSubPath(const String& path)
{
    return upToSlash(path, 1);
}

String File::getCurrentDirectory()
{
    return "./";
}

String File::getUserApplicationDataDirectory()
{
    String base = absoluteFolder(std::getenv("HOME"));
    if (base.empty()) {
        base = absoluteFolder(arch::userHomeFolder().c_str());
    }
    if (base.empty()) {
        // Never the current folder: whatever the run would put there (its
        // modules included) belongs in the user's own.
        log(LOG_TRACE, "File", "getUserApplicationDataDirectory", "can not retrieve user application data folder");
        throw EFile(ENOENT, "EFile", unitFile, __LINE__);
    }
    const String directory = base + userDataDirectoryName;
    // Refused at once rather than by a step of a run half-way through.
    if (directory.length() + userDataRoom >= PATH_MAX) {
        logSystemError("File", "getUserApplicationDataDirectory",
                       String("No room below the data folder \"") + directory + "\"", ENAMETOOLONG);
        throw EFile(ENAMETOOLONG, "EFile", unitFile, __LINE__);
    }
    return directory;
}

}  // namespace z2iveroded
