/*
 * Small writes gather in m_area and reach the descriptor through flush(), which seek() and close()
 * run first, so bytes go out in the order written. The first refusal stays in m_refused and blocks
 * later hand-overs. Reads bypass the buffer.
 */
#include "libs/base/filebuffer.h"

#include "libs/base/descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace z2iveroded {

FileBuffer::~FileBuffer()
{
    close();
}

bool FileBuffer::close()
{
    if (m_fd < 0) {
        return true;
    }
    bool done = flush();
    // Saved because ::close may overwrite errno; a failed flush, the earlier cause, wins over a
    // failed close.
    int error = errno;
    if (::close(m_fd) != 0 && done) {
        done = false;
        error = errno;
    }
    m_fd = -1;
    errno = error;
    return done;
}

ssize_t FileBuffer::read(char* data, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t read = ::read(m_fd, data + got, n - got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return static_cast<ssize_t>(got);
}

bool FileBuffer::write(const char* data, std::size_t n)
{
    // Strictly less, so m_pending stays below ms_size: with 8000 bytes pending, 191 more fit but
    // 192 force a flush.
    if (n < ms_size - m_pending && m_area != nullptr && m_refused == 0) {
        std::memcpy(m_area.get() + m_pending, data, n);
        m_pending += n;
        return true;
    }
    if (!flush()) {
        return false;
    }
    // The flush has emptied the buffer, so a large block goes out directly without overtaking
    // earlier bytes.
    if (n >= ms_size) {
        m_refused = writeAll(m_fd, data, n);
        errno = m_refused;
        return m_refused == 0;
    }
    if (m_area == nullptr) {
        m_area.reset(new char[ms_size]);
    }
    std::memcpy(m_area.get(), data, n);
    m_pending = n;
    return true;
}

bool FileBuffer::flush()
{
    const std::size_t n = m_pending;
    m_pending = 0;
    // Past a refusal the file lacks bytes that came before these: writing
    // them would only put them in the wrong place.
    if (m_refused == 0 && n != 0) {
        m_refused = writeAll(m_fd, m_area.get(), n);
    }
    errno = m_refused;
    return m_refused == 0;
}

off_t FileBuffer::seek(off_t offset, int whence)
{
    // Pending bytes belong at the old offset, so they go out before it moves.
    return flush() ? ::lseek(m_fd, offset, whence) : -1;
}

off_t FileBuffer::position() const
{
    const off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    return here < 0 ? -1 : here + static_cast<off_t>(m_pending);
}

}  // namespace z2iveroded
