#include "libs/base/descriptor.h"

#include <unistd.h>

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

}  // namespace z2iveroded
