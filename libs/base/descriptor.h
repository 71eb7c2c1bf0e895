// An open file descriptor of the system, owned: closed on destruction. For
// code that works below the file streams, through the *at calls on a
// folder's descriptor (libs/base/folderwalk.h).
//
// One thread uses an object; moving hands the descriptor over.
#pragma once

#include <cstddef>

namespace z2iveroded {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over: this object no longer closes it.
    int release();
    // Closes it now; false when close reports an error (for a file written
    // to, a write that failed late).
    bool close();

private:
    int m_fd;
};

// Writes all size bytes to fd, again after a signal cut a write short.
// 0 once every byte is written, else the errno of the write that failed
// (EIO for a write that took nothing). Blocks as the descriptor does.
int writeAll(int fd, const void* data, std::size_t size);

}  // namespace z2iveroded
