#include "libs/zlib/zip_wrapper.h"

#include "libs/base/file.h"
#include "libs/base/log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

void readAll(int fd, std::string& output)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
}

// Runs the program found on the search path with the arguments, without a
// shell, and waits for it. With output, its standard output is collected
// there and its standard error discarded. True when it exited normally
// with status 0.
bool run(const std::vector<std::string>& arguments, std::string* output)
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
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        if (spawned == 0) {
            readAll(pipeEnds[0], *output);
        }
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
// False when the line does not have that shape.
bool splitEntry(const std::string& line, std::string& permissions, std::string& name)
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
        if (field == 0) {
            permissions = line.substr(begin, pos - begin);
        }
    }
    name = line.substr(pos + 1);
    return true;
}

// Checks the listing of `unzip -Z -l`: after the "Zip file size: ...,
// number of entries: N" line come exactly N entry lines. The name of the
// first unsafe entry (or of the listing itself when it cannot be read)
// goes to refused.
bool safeListing(const std::string& listing, std::string& refused)
{
    static const std::string header = "number of entries: ";
    size_t pos = listing.find(header);
    if (pos == std::string::npos) {
        refused = "(unreadable listing)";
        return false;
    }
    const unsigned long count = std::strtoul(listing.c_str() + pos + header.size(), nullptr, 10);
    pos = listing.find('\n', pos);
    for (unsigned long i = 0; i < count; ++i) {
        if (pos == std::string::npos) {
            refused = "(unreadable listing)";
            return false;
        }
        const size_t end = listing.find('\n', pos + 1);
        const std::string line = listing.substr(pos + 1, (end == std::string::npos ? listing.size() : end) - pos - 1);
        std::string permissions;
        std::string name;
        if (!splitEntry(line, permissions, name)) {
            refused = "(unreadable listing)";
            return false;
        }
        if (permissions[0] == 'l' || escapesTheDirectory(name)) {
            refused = name;
            return false;
        }
        pos = end;
    }
    return true;
}

}  // namespace

bool Zip::unzip(const String& archive, const String& dir)
{
    const std::string archiveArgument = pathArgument(archive);
    std::string listing;
    if (!run({"unzip", "-Z", "-l", archiveArgument}, &listing)) {
        return false;
    }
    std::string refused;
    if (!safeListing(listing, refused)) {
        log(LOG_ERROR, "Zip", "unzip", String(String("refused entry ") + refused.c_str()));
        return false;
    }
    return run({"unzip", "-o", "-d", pathArgument(dir), archiveArgument}, nullptr);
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
