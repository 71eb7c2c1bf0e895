#include "libs/base/arch/systemlog.h"

#include "libs/base/arch/constinit.h"
#include "libs/base/arch/droppedlines.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace z2iveroded {
namespace arch {

namespace {

const char* const daemonSocket = "/dev/log";
// LOG_USER | LOG_INFO.
const int priority = 14;

// The connection to the daemon, and what it could not take. Trivially
// destroyed: lines may come until the process ends.
struct Connection {
    std::mutex lock;
    int fd = -1;
    // A stream socket takes each message with a NUL after it.
    bool stream = false;
    DroppedLines dropped{"the system log"};
};

Z2_CONSTINIT Connection connection;

void disconnect()
{
    if (connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
    }
}

// The daemon's socket, as the C library opens it: a datagram socket, or a
// stream where the daemon listens on one. Never waits: the socket does not
// block, and a local connect either succeeds at once or fails.
bool connectToDaemon()
{
    if (connection.fd >= 0) {
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, daemonSocket, sizeof address.sun_path - 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connection.fd = fd;
            connection.stream = type == SOCK_STREAM;
            return true;
        }
        const int error = errno;
        ::close(fd);
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

// "<14>Dec  4 09:05:01 tag: line", as syslog() writes it: the month in
// English whatever the locale.
std::string messageOf(const char* line)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char header[64];
    std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", priority, months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(header) + program_invocation_short_name + ": " + line;
}

// True when the daemon took the whole message. A connection that the
// daemon closed (it restarted) is opened again once.
bool send(const std::string& message)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectToDaemon()) {
            return false;
        }
        const size_t length = message.size() + (connection.stream ? 1 : 0);
        const ssize_t sent = ::send(connection.fd, message.c_str(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(length)) {
            return true;
        }
        const int error = errno;
        if (sent >= 0 && connection.stream) {
            // Part of a message on a stream: the next would run into it.
            disconnect();
            return false;
        }
        if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR)) {
            return false;
        }
        disconnect();
    }
    return false;
}

}  // namespace

void systemLog(const char* line)
{
    const std::lock_guard<std::mutex> guard(connection.lock);
    connection.dropped.pass(line, [](const std::string& text) { return send(messageOf(text.c_str())); });
}

}  // namespace arch
}  // namespace z2iveroded
