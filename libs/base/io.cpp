#include "libs/base/io.h"

#include "libs/base/autoptr.h"
#include "libs/base/check.h"
#include "libs/base/log.h"

#include <cstring>

namespace z2iveroded {

namespace {

[[noreturn]] void failTransfer(const char* method, const char* text)
{
    log(LOG_TRACE, "IO", method, text);
    throw IOException("IOException", __FILE__, __LINE__);
}

// The length of the longest proper suffix of window (size bytes) that the
// delimiter starts with.
unsigned int overlap(const char* window, const char* delimiter, unsigned int size)
{
    const char last = window[size - 1];
    for (unsigned int k = size - 1; k > 0; --k) {
        if (delimiter[k - 1] == last && std::memcmp(window + size - k, delimiter, k) == 0) {
            return k;
        }
    }
    return 0;
}

// Bytes read on their way into a String, appended a piece at a time rather
// than byte by byte: the String's growth checks stay out of the loops that
// read one byte or a few per call. An area of up to 256 bytes lives on the
// stack.
class Staging {
public:
    explicit Staging(unsigned int capacity)
        : m_heap(capacity > sizeof m_local ? new char[capacity] : nullptr),
          m_guard(m_heap),
          m_bytes(m_heap != nullptr ? m_heap : m_local),
          m_capacity(capacity)
    {
    }

    char* bytes() { return m_bytes; }
    unsigned int filled() const { return m_filled; }
    unsigned int pending() const { return m_filled - m_flushed; }
    // Room for n more bytes, keeping only the last `keep` bytes when the
    // area is full (they must already be in out).
    char* room(String& out, unsigned int n, unsigned int keep)
    {
        if (m_filled + n > m_capacity) {
            flush(out);
            std::memmove(m_bytes, m_bytes + m_filled - keep, keep);
            m_filled = keep;
            m_flushed = keep;
        }
        return m_bytes + m_filled;
    }
    void push(char c) { m_bytes[m_filled++] = c; }
    void grow(unsigned int n) { m_filled += n; }
    void flush(String& out)
    {
        out.append(m_bytes + m_flushed, m_filled - m_flushed);
        m_flushed = m_filled;
    }

private:
    char m_local[256];
    char* m_heap;
    AutoDeleteArray<char> m_guard;
    char* m_bytes;
    unsigned int m_capacity;
    unsigned int m_filled = 0;
    unsigned int m_flushed = 0;
};

}  // namespace

gc::Pointer<const IO> IO::getTlsDataHolder() const
{
    if (!hasNext()) {
        return gc::Pointer<const IO>();
    }
    gc::Pointer<IO> next = getNext();
    const IO& layer = *next;
    return layer.getTlsDataHolder();
}

gc::Pointer<IO> IO::getTlsDataHolder()
{
    return hasNext() ? getNext()->getTlsDataHolder() : gc::Pointer<IO>();
}

void IO::recvtimeout(int ms)
{
    if (hasNext()) {
        getNext()->recvtimeout(ms);
    }
}

void IO::sendtimeout(int ms)
{
    if (hasNext()) {
        getNext()->sendtimeout(ms);
    }
}

bool IO::valid() const
{
    return hasNext() && getNext()->valid();
}

bool IO::validForRead() const
{
    return valid();
}

bool IO::validForWrite() const
{
    return valid();
}

void IO::setNonBlockingMode()
{
    getNext()->setNonBlockingMode();
}

void IO::setBlockingMode()
{
    getNext()->setBlockingMode();
}

void IO::create()
{
    if (hasNext()) {
        getNext()->create();
    }
}

IO* IO::accept(unsigned int ms, IMutex& lock)
{
    return getNext()->accept(ms, lock);
}

void IO::connect(const Address& address, unsigned int ms, IMutex& lock, const String& text)
{
    getNext()->connect(address, ms, lock, text);
}

void IO::listen(const Address& address, bool flag, int backlog, const String& text)
{
    getNext()->listen(address, flag, backlog, text);
}

void IO::shutdown(int how)
{
    if (hasNext()) {
        getNext()->shutdown(how);
    }
}

void IO::close()
{
    if (hasNext()) {
        getNext()->close();
    }
}

void IO::abort()
{
    if (hasNext()) {
        getNext()->abort();
    }
}

int IO::recv(void* buffer, int size, IMutex& lock)
{
    return getNext()->recv(buffer, size, lock);
}

Memory IO::recv(int size, IMutex& lock)
{
    return getNext()->recv(size, lock);
}

int IO::send(const void* data, int size, IMutex& lock)
{
    return getNext()->send(data, size, lock);
}

int IO::send(const String& data, IMutex& lock)
{
    return getNext()->send(data, lock);
}

int IO::read(void* buffer, int size, IMutex& lock)
{
    char* position = static_cast<char*>(buffer);
    int left = size;
    while (left > 0) {
        int count = recv(position, left, lock);
        if (count <= 0) {
            failTransfer("read", "problem when read data");
        }
        position += count;
        left -= count;
    }
    return size;
}

String IO::read(int size, IMutex& lock)
{
    String result;
    int left = size;
    while (left > 0) {
        String piece(recv(left, lock));
        if (piece.empty()) {
            failTransfer("read", "problem when read data");
        }
        result.append(piece);
        left -= static_cast<int>(piece.length());
    }
    return result;
}

String IO::readLine(unsigned int limit, IMutex& lock)
{
    String line;
    Staging staging(256);
    for (;;) {
        if (limit == 0) {
            throw IOException("IOException", __FILE__, __LINE__);
        }
        char c;
        if (read(&c, 1, lock) != 1) {
            continue;
        }
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            staging.flush(line);
            return line;
        }
        staging.room(line, 1, 0);
        staging.push(c);
        --limit;
    }
}

int IO::write(const void* data, int size, IMutex& lock)
{
    const char* position = static_cast<const char*>(data);
    int left = size;
    while (left > 0) {
        int count = send(position, left, lock);
        if (count <= 0) {
            failTransfer("write", "problem when writing data");
        }
        position += count;
        left -= count;
    }
    return size;
}

// The window is the last `size` bytes read; its first `kept` bytes are a
// tail of the previous window that may still begin the delimiter, so each
// read asks for exactly the bytes that can complete it and nothing after the
// delimiter is ever consumed. What was read goes into out in pieces, and
// all of it before any way out, a throw included.
bool IO::read(String& out, const String& delimiter, unsigned int limit, IMutex& lock)
{
    const unsigned int size = delimiter.length();
    stopUnless(size != 0, "size != 0");
    Staging staging(2 * size > 256 ? 2 * size : 256);
    unsigned int kept = 0;
    for (;;) {
        const unsigned int wanted = size - kept;
        char* space = staging.room(out, wanted, kept);
        try {
            read(space, static_cast<int>(wanted), lock);
        } catch (...) {
            // Every way out, a forced stop's unwinding too: kept, then rethrown.
            staging.flush(out);
            throw;
        }
        staging.grow(wanted);
        const char* window = staging.bytes() + staging.filled() - size;
        if (window[size - 1] == delimiter[size - 1] && std::memcmp(window, delimiter.array(), size) == 0) {
            staging.flush(out);
            return true;
        }
        kept = overlap(window, delimiter.array(), size);
        if (out.length() + staging.pending() >= limit) {
            staging.flush(out);
            return false;
        }
    }
}

bool IO::read(String& out, char delimiter, unsigned int limit, IMutex& lock)
{
    for (unsigned int i = 0; i < limit; ++i) {
        char c;
        read(&c, 1, lock);
        out.append(c);
        if (c == delimiter) {
            return true;
        }
    }
    return false;
}

int IO::write(const String& data, IMutex& lock)
{
    return write(data.array(), static_cast<int>(data.length()), lock);
}

void IO::setNext(gc::Pointer<IO>&)
{
    throw IOException("IOException", __FILE__, __LINE__);
}

gc::Pointer<IO> IO::getNext()
{
    throw IOException("IOException", __FILE__, __LINE__);
}

gc::Pointer<IO> IO::getNext() const
{
    throw IOException("IOException", __FILE__, __LINE__);
}

bool IO::hasNext() const
{
    return false;
}

void IO::removeNext() {}

bool IO::select(unsigned int ms, IMutex& lock)
{
    return getNext()->select(ms, lock);
}

bool IO::softSelect(bool ready)
{
    return getNext()->softSelect(ready);
}

Address IO::getRemoteHost() const
{
    return hasNext() ? getNext()->getRemoteHost() : Address();
}

Address IO::getLocalHost() const
{
    return hasNext() ? getNext()->getLocalHost() : Address();
}

String IO::getAttribute(const String& key) const
{
    return hasNext() ? getNext()->getAttribute(key) : String();
}

bool IO::isOldNuvoraPki() const
{
    return hasNext() && getNext()->isOldNuvoraPki();
}

int IO::getSocket()
{
    return hasNext() ? getNext()->getSocket() : -1;
}

IO::Mode IO::getMode() const
{
    return getNext()->getMode();
}

String IO::getModeString() const
{
    return toString(getMode());
}

String toString(IO::Mode mode)
{
    switch (mode) {
    case IO::TCP:
        return "TCP";
    case IO::UDP:
        return "UDP";
    case IO::ICMP:
        return "ICMP";
    }
    return String();
}

}  // namespace z2iveroded
