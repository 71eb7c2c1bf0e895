#include "libs/base/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace z2iveroded {

Descriptor::~Descriptor()
{
    close();
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool Descriptor::close()
{
    // close is not retried on EINTR: on Linux the descriptor is gone then.
    return m_fd < 0 || ::close(release()) == 0;
}

int writeAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            // A file takes at least one byte or says why not.
            return EIO;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace z2iveroded
