#include "libs/zlib/zip_wrapper.h"

#include "libs/base/file.h"
#include "libs/base/log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace z2iveroded {
namespace zlib {

namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A path as one argument that unzip cannot take for an option.
std::string pathArgument(const String& path)
{
    const std::string argument = text(path);
    return !argument.empty() && argument[0] == '-' ? "./" + argument : argument;
}

// What the listing of an archive may take: about 10,000 entry lines with
// long names. A longer listing is refused.
const size_t listingLimit = 16u << 20;

// Reads the descriptor to its end into output, at most limit bytes; false
// when there was more.
bool readAtMost(int fd, std::string& output, size_t limit)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        if (static_cast<size_t>(n) > limit - output.size()) {
            return false;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
}

// The descriptor number under which the started program finds the archive.
const int archiveDescriptor = 3;

// Runs the program found on the search path with the arguments, without a
// shell, and waits for it; the archive descriptor is handed to it as
// archiveDescriptor. With output, its standard output is collected there
// (at most listingLimit bytes) and its standard error discarded. True when
// it exited normally with status 0 and its output was within the bound.
bool run(const std::vector<std::string>& arguments, int archive, std::string* output)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // dup2 onto another number clears close-on-exec on the copy.
    posix_spawn_file_actions_adddup2(&actions, archive, archiveDescriptor);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    bool bounded = true;
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        if (spawned == 0) {
            bounded = readAtMost(pipeEnds[0], *output, listingLimit);
        }
        // A program still writing beyond the bound ends on the closed pipe.
        ::close(pipeEnds[0]);
    }
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return bounded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The archive open for reading under a number other than
// archiveDescriptor, closed on destruction; -1 when it cannot be opened.
class OpenArchive {
public:
    explicit OpenArchive(const String& path) : m_fd(::open(path.str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd == archiveDescriptor) {
            const int moved = ::fcntl(m_fd, F_DUPFD_CLOEXEC, archiveDescriptor + 1);
            ::close(m_fd);
            m_fd = moved;
        }
    }
    ~OpenArchive()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool escapesTheDirectory(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\') {
        return true;
    }
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? name.size() : end;
        if (name.compare(start, stop - start, "..") == 0) {
            return true;
        }
        start = stop + 1;
    }
    return false;
}

// One entry line of the long listing: nine blank-separated fields
// (permissions, version, system, size, type, compressed size, method,
// date, time), one blank, then the name up to the line end:
//   lrwxrwxrwx  3.0 unx        4 bx        4 stor 26-Dec-12 15:08 evil
// The nine fields go to fields, in order. False when the line does not have
// that shape.
bool splitEntry(const std::string& line, std::vector<std::string>& fields, std::string& name)
{
    size_t pos = 0;
    for (int field = 0; field < 9; ++field) {
        const size_t begin = line.find_first_not_of(' ', pos);
        if (begin == std::string::npos) {
            return false;
        }
        pos = line.find(' ', begin);
        if (pos == std::string::npos) {
            return false;
        }
        fields.push_back(line.substr(begin, pos - begin));
    }
    name = line.substr(pos + 1);
    return true;
}

// The most an archive may state: beyond, it is refused before unpacking.
const unsigned long long entriesLimit = 10000;
const unsigned long long bytesLimit = 1ull << 30;

// The decimal number that makes up the whole text; false for anything else
// and for values beyond the unpacking bounds' range.
bool readCount(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Checks the listing of `unzip -Z -l` over the archive descriptor:
//   Archive:  /dev/fd/3
//   Zip file size: 156 bytes, number of entries: N
//   N entry lines
//   N files, U bytes uncompressed, C bytes compressed:  P%
// The archive's path is not in it, so the count comes from the summary
// line only; exactly N entry lines must follow it (a name holding a line
// feed breaks that and is refused). The name of the first unsafe entry (or
// a description of the listing) goes to refused.
bool safeListing(const std::string& listing, std::string& refused)
{
    static const std::string summary = "Zip file size: ";
    static const std::string count = ", number of entries: ";
    const std::vector<std::string> lines = linesOf(listing);
    refused = "(unreadable listing)";
    if (lines.size() < 3 || lines[1].compare(0, summary.size(), summary) != 0) {
        return false;
    }
    const size_t at = lines[1].rfind(count);
    unsigned long long entries = 0;
    if (at == std::string::npos || !readCount(lines[1].substr(at + count.size()), entries)) {
        return false;
    }
    if (entries > entriesLimit) {
        refused = "(" + std::to_string(entries) + " entries)";
        return false;
    }
    if (lines.size() < entries + 3 || lines[entries + 2].find(" bytes uncompressed, ") == std::string::npos) {
        return false;
    }
    unsigned long long bytes = 0;
    for (size_t i = 2; i < entries + 2; ++i) {
        std::vector<std::string> fields;
        std::string name;
        unsigned long long size = 0;
        if (!splitEntry(lines[i], fields, name) || !readCount(fields[3], size)) {
            return false;
        }
        if (fields[0][0] == 'l' || escapesTheDirectory(name)) {
            refused = name;
            return false;
        }
        bytes += size;
        if (bytes > bytesLimit) {
            refused = "(more than " + std::to_string(bytesLimit) + " bytes uncompressed)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool Zip::unzip(const String& archive, const String& dir, const StopToken& stop)
{
    if (stop.stopped()) {
        return false;
    }
    // Both runs read the one file opened here, through its descriptor: no
    // character of the path is taken for a pattern, and the archive that
    // was listed is the archive that is unpacked.
    const OpenArchive opened(archive);
    if (opened.fd() < 0) {
        return false;
    }
    const std::string archiveArgument = "/dev/fd/" + std::to_string(archiveDescriptor);
    std::string listing;
    if (!run({"unzip", "-Z", "-l", archiveArgument}, opened.fd(), &listing)) {
        return false;
    }
    std::string refused;
    if (!safeListing(listing, refused)) {
        log(LOG_ERROR, "Zip", "unzip", String(String("refused entry ") + refused.c_str()));
        return false;
    }
    return run({"unzip", "-o", "-d", pathArgument(dir), archiveArgument}, opened.fd(), nullptr);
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
