/*
 * Writes lines to a descriptor and reports how much of them went through. writeLines() first
 * finishes a line cut earlier, then sends the notice, then the new lines through writeWhole(); all
 * three write by take(), which has follow() choose the way of writing and then goes on until the
 * output refuses. m_cut holds the unsent rest of one line and must be empty before other text goes
 * out, or two lines would mix. A line kept there is not counted as dropped.
 */
#include "libs/base/arch/standardoutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace z2iveroded {
namespace arch {

StandardOutput::StandardOutput(int fd, const char* output)
    : m_fd(fd), m_kind(Kind::none), m_private(-1), m_device(0), m_inode(0), m_dropped(output)
{
}

StandardOutput::~StandardOutput()
{
    closePrivate();
}

void StandardOutput::closePrivate()
{
    if (m_private >= 0) {
        ::close(m_private);
        m_private = -1;
    }
}

void StandardOutput::follow()
{
    struct stat object;
    if (::fstat(m_fd, &object) != 0) {
        closePrivate();
        m_kind = Kind::none;
        return;
    }
    // Same device and inode: the earlier choice holds and m_private stays in use. The test for
    // Kind::none keeps the zeros set by the constructor from being taken for a known object.
    if (m_kind != Kind::none && object.st_dev == m_device && object.st_ino == m_inode) {
        return;
    }
    closePrivate();
    m_device = object.st_dev;
    m_inode = object.st_ino;
    if (S_ISREG(object.st_mode)) {
        m_kind = Kind::file;
        return;
    }
    if (S_ISSOCK(object.st_mode)) {
        m_kind = Kind::socket;
        return;
    }
    // A new opening of the object has flags of its own: non-blocking there,
    // the starter's opening stays as it was.
    const std::string name = "/proc/self/fd/" + std::to_string(m_fd);
    // For a FIFO without a reader this open fails at once instead of waiting, and the kind becomes
    // polled.
    m_private = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    // The identity is compared because the descriptor could come to lead to another object between
    // the fstat and the open.
    if (m_private >= 0 && ::fstat(m_private, &opened) == 0 && opened.st_dev == m_device &&
        opened.st_ino == m_inode) {
        m_kind = Kind::privateOpening;
        return;
    }
    closePrivate();
    m_kind = Kind::polled;
}

size_t StandardOutput::take(const char* data, size_t size)
{
    follow();
    size_t taken = 0;
    while (taken < size) {
        ssize_t written = -1;
        switch (m_kind) {
        case Kind::none:
            return taken;
        case Kind::file:
            written = ::write(m_fd, data + taken, size - taken);
            break;
        case Kind::socket:
            written = ::send(m_fd, data + taken, size - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Kind::privateOpening:
            written = ::write(m_private, data + taken, size - taken);
            break;
        case Kind::polled: {
            // A pipe with room takes a write of up to PIPE_BUF bytes at once.
            pollfd room{m_fd, POLLOUT, 0};
            // The time-out of 0 only asks about room at this moment. A result of 1 may also report
            // an error or a hang-up alone, hence the test of POLLOUT.
            if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) {
                return taken;
            }
            written = ::write(m_fd, data + taken, std::min<size_t>(size - taken, PIPE_BUF));
            break;
        }
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full output (EAGAIN) ends here like any other failure: the caller learns only how many
        // bytes went.
        if (written <= 0) {
            return taken;
        }
        taken += static_cast<size_t>(written);
    }
    return taken;
}

bool StandardOutput::finishCut()
{
    if (!m_cut.empty()) {
        m_cut.erase(0, take(m_cut.data(), m_cut.size()));
    }
    return m_cut.empty();
}

bool StandardOutput::writeNotice(const std::string& line)
{
    const size_t taken = take(line.data(), line.size());
    // With 0 taken nothing is kept, as the count stays and a new notice is made later. A notice
    // taken in part counts as told, its rest waiting in m_cut.
    if (taken != 0 && taken < line.size()) {
        m_cut.assign(line, taken, std::string::npos);
    }
    return taken != 0;
}

size_t StandardOutput::writeWhole(const std::string& lines)
{
    size_t at = 0;
    while (at < lines.size()) {
        // Whole lines up to PIPE_BUF bytes, or one longer line.
        size_t end = lines.find('\n', at) + 1;
        // With a PIPE_BUF of 4096 and three lines of 2000 bytes, end moves to 4000 and stops
        // there, since 6000 is too far. The searches rely on the line feed that closes lines:
        // without it find() gives npos, and adding 1 wraps to 0.
        for (size_t next; end < lines.size() && (next = lines.find('\n', end) + 1) - at <= PIPE_BUF;) {
            end = next;
        }
        const size_t taken = take(lines.data() + at, end - at);
        if (taken == 0) {
            return at;
        }
        at += taken;
        if (at < end) {
            // A cut right after a line feed leaves nothing to finish. If 4 bytes of "ab\ncd\n" are
            // taken, m_cut gets "d\n" and at moves to 6, past the line that will be finished
            // later.
            if (lines[at - 1] != '\n') {
                const size_t lineEnd = lines.find('\n', at) + 1;
                m_cut.assign(lines, at, lineEnd - at);
                at = lineEnd;
            }
            return at;
        }
    }
    return at;
}

unsigned long StandardOutput::lineCount(const std::string& lines, size_t from)
{
    // A from equal to the size gives 0, so nothing is counted when all lines went.
    return static_cast<unsigned long>(std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), '\n'));
}

}  // namespace arch
}  // namespace z2iveroded
