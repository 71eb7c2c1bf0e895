// What a File reads and writes through: a descriptor it owns, with a buffer
// for small writes. Taking the descriptor costs no system call and no
// allocation, where a standard stream over a descriptor makes a C stream
// (which asks the descriptor's flags and allocates) and a locale: a File's
// open costs its open(2) and its fstat(2), and nothing more.
//
// Reads go straight to read(2): a File reads ahead in blocks of its own.
// Writes are buffered (the buffer allocated at the first write) and handed
// to the system when the buffer is full, at flush, at a seek and at close.
// A failure returns its mark (false, -1) with errno saying why. Bytes that
// the system refuses are never taken for written: from that refusal on,
// every flush, write, seek and close fails with its errno, until the buffer
// takes a descriptor again.
//
// One thread uses an object.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace z2iveroded {

class FileBuffer {
public:
    FileBuffer() = default;
    // Closes the descriptor; whether the last writes reached the system is
    // lost: a writer that needs to know calls close() first.
    ~FileBuffer();
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // Takes the descriptor over (the buffer must be closed), with no
    // refusal yet.
    void open(int descriptor)
    {
        m_fd = descriptor;
        m_refused = 0;
    }
    // -1 when closed.
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Hands what is buffered to the system, then closes the descriptor.
    // False when either failed, or a hand-over before; closed all the same.
    bool close();

    // Up to n bytes into data, again after a signal cut a read short: fewer
    // only at the end of the file. -1 when a read fails (what it read before
    // is lost, as it is for a stream).
    ssize_t read(char* data, std::size_t n);
    // Takes the n bytes at data, or false when the system refused them (or
    // bytes buffered before them, now or earlier).
    bool write(const char* data, std::size_t n);
    // Hands what is buffered to the system; false when it refuses them, or
    // refused bytes before (what is buffered is dropped).
    bool flush();
    // lseek(2) behind what is buffered: the new offset, or -1 (errno from
    // the hand-over when the system refused the bytes).
    off_t seek(off_t offset, int whence);
    // The offset that the next read or write takes, what is buffered
    // counted; -1 where the descriptor has none (a pipe).
    off_t position() const;

private:
    static constexpr std::size_t ms_size = 8192;

    int m_fd = -1;
    std::unique_ptr<char[]> m_area;
    // The bytes of m_area written and not handed to the system yet.
    std::size_t m_pending = 0;
    // The errno of the first hand-over that the system refused; 0 while
    // none was.
    int m_refused = 0;
};

}  // namespace z2iveroded
