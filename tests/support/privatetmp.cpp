#include "tests/support/privatetmp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace z2test {
namespace {

// Set inside the namespace: the identity of the machine's /tmp. Programs
// that the test program starts inherit it, and the namespace with it.
const char* const machineTmpVariable = "Z2_MACHINE_TMP";
// Set when no namespace could be made: why.
const char* const failureVariable = "Z2_PRIVATE_TMP_FAILURE";

std::string identity(const struct stat& status)
{
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The first name below /tmp of an absolute path ("/tmp/a/b" gives "a");
// empty for a path elsewhere.
std::string firstNameBelowTmp(const std::string& path)
{
    const std::string prefix = "/tmp/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    const std::string rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

std::string ownExecutable()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string workingFolder()
{
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string("/");
}

// A new user namespace needs a process of one thread, and a new mount
// namespace is the calling thread's alone.
bool onlyThread()
{
    DIR* tasks = ::opendir("/proc/self/task");
    int count = 0;
    if (tasks != nullptr) {
        while (const dirent* entry = ::readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(tasks);
    }
    return count == 1;
}

std::string failure(const std::string& step)
{
    return step + ": " + std::strerror(errno);
}

bool writeWhole(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// Binds the name of the machine's /tmp (reached from the working folder)
// at the same place in the new /tmp.
bool bindBack(const std::string& name)
{
    struct stat status;
    if (::stat(name.c_str(), &status) != 0) {
        return true;
    }
    const std::string target = "/tmp/" + name;
    bool placed = false;
    if (S_ISDIR(status.st_mode)) {
        placed = ::mkdir(target.c_str(), 0700) == 0;
    } else {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        placed = fd >= 0 && ::close(fd) == 0;
    }
    return placed && ::mount(name.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// The namespace and the new /tmp; empty when done, else what failed.
std::string enter(std::vector<std::string> needed, XServers servers)
{
    const bool root = ::geteuid() == 0;
    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
    const std::string folder = workingFolder();
    needed.insert(needed.end(), {ownExecutable(), folder});
    std::vector<const char*> variables = {"TMPDIR"};
    if (servers == XServers::Machine) {
        needed.push_back("/tmp/.X11-unix");
        variables.push_back("XAUTHORITY");
    }
    for (const char* variable : variables) {
        if (const char* value = std::getenv(variable)) {
            needed.push_back(value);
        }
    }
    if (!onlyThread()) {
        return "threads already run";
    }
    if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return failure("unshare");
    }
    if (!root && (!writeWhole("/proc/self/setgroups", "deny") || !writeWhole("/proc/self/uid_map", uidMap) ||
                  !writeWhole("/proc/self/gid_map", gidMap))) {
        return failure("the user namespace's maps");
    }
    // Nothing mounted from here on may show in the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failure("making / private");
    }
    // The machine's /tmp stays reachable as the working folder, by relative
    // names, once the new file system covers its path.
    if (::chdir("/tmp") != 0) {
        return failure("chdir /tmp");
    }
    if (::mount("z2-private-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return failure("mounting a tmpfs on /tmp");
    }
    std::vector<std::string> bound;
    for (const std::string& path : needed) {
        const std::string name = firstNameBelowTmp(path);
        bool done = name.empty();
        for (const std::string& other : bound) {
            done = done || other == name;
        }
        if (!done && !bindBack(name)) {
            return failure("binding back /tmp/" + name);
        }
        bound.push_back(name);
    }
    if (::chdir(folder.c_str()) != 0) {
        return failure("chdir back to " + folder);
    }
    return std::string();
}

}  // namespace

void enterPrivateTmp(const std::vector<std::string>& needed, XServers servers)
{
    if (std::getenv(machineTmpVariable) != nullptr || std::getenv(failureVariable) != nullptr) {
        return;
    }
    struct stat machineTmp;
    if (::stat("/tmp", &machineTmp) != 0) {
        ::setenv(failureVariable, "/tmp cannot be looked at", 1);
        return;
    }
    const std::string failed = enter(needed, servers);
    if (!failed.empty()) {
        ::setenv(failureVariable, failed.c_str(), 1);
        return;
    }
    ::setenv(machineTmpVariable, identity(machineTmp).c_str(), 1);
}

std::string privateTmpProblem()
{
    if (const char* failure = std::getenv(failureVariable)) {
        return std::string("no /tmp of its own (") + failure + ")";
    }
    const char* machine = std::getenv(machineTmpVariable);
    if (machine == nullptr) {
        return "not run in a /tmp of its own";
    }
    struct stat tmp;
    if (::stat("/tmp", &tmp) != 0) {
        return std::string("/tmp cannot be looked at: ") + std::strerror(errno);
    }
    return identity(tmp) == machine ? "/tmp is the machine's" : "";
}

}  // namespace z2test
