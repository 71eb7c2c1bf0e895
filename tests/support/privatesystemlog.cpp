/*
 * Puts a datagram socket at /dev/log that is read only on request. The constructor builds a second
 * /dev in the given folder, fills it with the machine's entries, adds the socket and last binds
 * the whole over /dev. fill() sends through the path /dev/log like any other program, while
 * drain() receives on m_socket, the bound end of the same socket. The destructor takes the mounts
 * off again.
 */
#include "tests/support/privatesystemlog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace z2test {
namespace {

const char* const filling = "filling";

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is never written, so the path ends in a null
    // byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The entry of the machine's /dev at the same place in the copy: a link
// made again, anything else bound over a stand-in of its kind.
bool bindBack(const std::string& name, const std::string& copy)
{
    const std::string original = "/dev/" + name;
    const std::string place = copy + "/" + name;
    struct stat status;
    // An entry that is gone since the folder was listed counts as done.
    if (::lstat(original.c_str(), &status) != 0) {
        return true;
    }
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(original.c_str(), target, sizeof target - 1);
        // readlink adds no null byte, so the length it returns marks the end of the target.
        return length >= 0 && ::symlink(std::string(target, static_cast<size_t>(length)).c_str(), place.c_str()) == 0;
    }
    const bool folder = S_ISDIR(status.st_mode);
    // A folder can only be bound over a folder; an empty regular file serves as the place for
    // anything else, devices included.
    const bool made = folder ? ::mkdir(place.c_str(), 0755) == 0
                             : ::close(::open(place.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
    // MS_REC brings along what is mounted below the entry, as /dev/pts may have.
    return made && ::mount(original.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

}  // namespace

PrivateSystemLog::PrivateSystemLog(const std::string& folder) : m_dev(folder + "/dev")
{
    if (!inPrivateMounts()) {
        ADD_FAILURE() << "no mount namespace of the test's own for /dev/log";
        return;
    }
    if (::mkdir(m_dev.c_str(), 0755) != 0 || ::mount("z2-dev", m_dev.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        ADD_FAILURE() << "a tmpfs on " << m_dev << ": " << std::strerror(errno);
        return;
    }
    // The entries are reached by their /dev paths, so they must all be bound into the copy before
    // the copy covers /dev.
    DIR* machine = ::opendir("/dev");
    while (dirent* entry = machine != nullptr ? ::readdir(machine) : nullptr) {
        const std::string name = entry->d_name;
        // The machine's log is left out, which keeps that name free for the socket bound below.
        if (name != "." && name != ".." && name != "log" && !bindBack(name, m_dev)) {
            ADD_FAILURE() << "/dev/" << name << " in " << m_dev << ": " << std::strerror(errno);
        }
    }
    if (machine != nullptr) {
        ::closedir(machine);
    }
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(m_dev + "/log");
    // bind creates the socket's file under the process's umask; the chmod then lets any user send,
    // since that takes write permission on the file.
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod((m_dev + "/log").c_str(), 0666) != 0) {
        ADD_FAILURE() << "a socket at " << m_dev << "/log: " << std::strerror(errno);
        return;
    }
    m_mounted = ::mount(m_dev.c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) == 0;
    EXPECT_TRUE(m_mounted) << "binding " << m_dev << " over /dev: " << std::strerror(errno);
}

PrivateSystemLog::~PrivateSystemLog()
{
    // Only a /dev that was really covered is uncovered; otherwise this would detach the mount that
    // was there before.
    if (m_mounted) {
        EXPECT_EQ(0, ::umount2("/dev", MNT_DETACH)) << std::strerror(errno);
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    ::umount2(m_dev.c_str(), MNT_DETACH);
}

void PrivateSystemLog::fill()
{
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf("/dev/log");
    ASSERT_EQ(0, ::connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address))
        << std::strerror(errno);
    // Each pass queues one datagram of 7 bytes; the first refusal returns -1 and ends the loop.
    while (::send(sender, filling, std::strlen(filling), MSG_DONTWAIT) > 0) {
    }
    // A full queue is the one expected end, and any other error fails the test.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ::close(sender);
}

std::vector<std::string> PrivateSystemLog::drain()
{
    std::vector<std::string> messages;
    char buffer[65536];
    for (;;) {
        // One call takes one whole datagram, and on an empty queue it fails at once instead of
        // waiting.
        const ssize_t length = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0) {
            break;
        }
        const std::string message(buffer, static_cast<size_t>(length));
        // The filling is known by its text alone, so a program's message of exactly that text
        // would be dropped too.
        if (message != filling) {
            messages.push_back(message);
        }
    }
    return messages;
}

}  // namespace z2test
