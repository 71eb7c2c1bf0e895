// The stream side of File: open modes, positions and the archive format.
#include "libs/base/file.h"

#include "libs/base/log.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace z2iveroded {
namespace {

std::ios::openmode toOpenMode(int bits)
{
    std::ios::openmode mode = std::ios::binary;
    if (bits & File::APPEND) {
        mode |= std::ios::app;
    }
    if (bits & File::AT_END) {
        mode |= std::ios::ate;
    }
    if (bits & File::READ) {
        mode |= std::ios::in;
    }
    if (bits & File::WRITE) {
        mode |= std::ios::out;
    }
    if (bits & File::TRUNCATE) {
        mode |= std::ios::trunc;
    }
    return mode;
}

int toWhence(File::SeekDir dir)
{
    switch (dir) {
    case File::CURRENT:
        return SEEK_CUR;
    case File::END:
        return SEEK_END;
    case File::BEGIN:
        break;
    }
    return SEEK_SET;
}

// Sets one time of the pair that utime sets together, keeping the other.
void setFileTime(const String& path, long accessTime, long modificationTime, bool setAccess)
{
    struct stat status {};
    if (::stat(path.str(), &status) != 0) {
        return;
    }
    struct utimbuf times {};
    times.actime = setAccess ? accessTime : status.st_atime;
    times.modtime = setAccess ? status.st_mtime : modificationTime;
    ::utime(path.str(), &times);
}

// The open(2) flags of the stream modes that a stream accepts, as fopen
// reads its mode string ("w", "a", "r", "r+", "w+", "a+").
struct StreamFlags {
    std::ios::openmode mode;
    int flags;
};

const StreamFlags streamFlags[] = {
    {std::ios::out, O_WRONLY | O_CREAT | O_TRUNC},
    {std::ios::out | std::ios::trunc, O_WRONLY | O_CREAT | O_TRUNC},
    {std::ios::app, O_WRONLY | O_CREAT | O_APPEND},
    {std::ios::out | std::ios::app, O_WRONLY | O_CREAT | O_APPEND},
    {std::ios::in, O_RDONLY},
    {std::ios::in | std::ios::out, O_RDWR},
    {std::ios::in | std::ios::out | std::ios::trunc, O_RDWR | O_CREAT | O_TRUNC},
    {std::ios::in | std::ios::app, O_RDWR | O_CREAT | O_APPEND},
    {std::ios::in | std::ios::out | std::ios::app, O_RDWR | O_CREAT | O_APPEND},
};

// -1 for a mode that a stream refuses.
int openFlags(std::ios::openmode mode)
{
    const std::ios::openmode asked = mode & ~(std::ios::binary | std::ios::ate);
    for (const StreamFlags& entry : streamFlags) {
        if (entry.mode == asked) {
            return entry.flags | O_CLOEXEC | O_NOCTTY;
        }
    }
    return -1;
}

// Opens the path with the flags, never waiting on what it names (a FIFO
// without a peer), and fills status with the descriptor's fstat. A reader
// gets a regular file only: anything else would be read from another
// program, or waited on. A file that the call creates has the written-file
// mode from the start (the mask can only take bits away; the caller sets
// the mode exactly). -1 when the open failed.
int openPath(const String& path, int flags, struct stat& status)
{
    if ((flags & O_ACCMODE) == O_RDONLY) {
        OpenedFile file = openRegularFile(path, flags, Links::Follow, Owner::Anyone);
        status = file.status;
        return file.descriptor.release();
    }
    return openWithoutWaiting(path.str(), flags, File::ms_writtenFileMode, status).release();
}

// The mode bits that open() works with: WRITE alone truncates.
int openBits(File::ModeOption mode)
{
    int bits = mode;
    if ((bits & File::WRITE) && !(bits & (File::READ | File::APPEND))) {
        bits |= File::TRUNCATE;
    }
    return bits;
}

// Lengths read from a file are not trusted beyond the cap.
void checkReadLength(unsigned int n)
{
    if (n > File::ms_maxReadLength) {
        throw EFile("EFile", __FILE__, __LINE__);
    }
}

}  // namespace

int File::setWrittenFileMode(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return errno;
    }
    return setWrittenFileMode(descriptor, status);
}

int File::setWrittenFileMode(int descriptor, const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || (status.st_mode & 07777) == ms_writtenFileMode) {
        return 0;
    }
    return ::fchmod(descriptor, ms_writtenFileMode) == 0 ? 0 : errno;
}

File::File()
    : m_path(), m_state(CLOSED), m_error(0), m_buffer(), m_failed(false), m_ahead(), m_aheadPos(0), m_aheadEnd(0),
      m_streamPos(0), m_knownSize(0)
{
}

File::~File()
{
    close();
}

bool File::open(const String& path, ModeOption mode)
{
    const String converted = path.replace('\\', '/');
    const int bits = openBits(mode);
    const int flags = openFlags(toOpenMode(bits));
    close();
    struct stat status {};
    const int fd = flags < 0 ? -1 : openPath(converted, flags, status);
    if (fd < 0) {
        return false;
    }
    // A file opened by its path stands at its start, unless at its end.
    start(fd, converted, bits, status, (bits & AT_END) == 0);
    return true;
}

bool File::open(int descriptor, const String& path, ModeOption mode)
{
    // The descriptor is open already: nothing to truncate or create.
    const int bits = openBits(mode) & ~TRUNCATE;
    if (openFlags(toOpenMode(bits)) < 0) {
        return false;
    }
    Descriptor own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!own.valid() || ::fstat(own.get(), &status) != 0) {
        return false;
    }
    close();
    start(own.release(), path.replace('\\', '/'), bits, status, false);
    return true;
}

void File::start(int fd, const String& path, int bits, const struct stat& status, bool atStart)
{
    if ((bits & (WRITE | APPEND)) != 0) {
        // An existing file of another user keeps its mode: only its owner
        // may change it, and the open already showed that we may write it.
        setWrittenFileMode(fd, status);
    }
    m_buffer.open(fd);
    m_failed = false;
    if ((bits & AT_END) != 0) {
        // What has no end to seek to (a FIFO) is written all the same.
        m_buffer.seek(0, SEEK_END);
    }
    m_error = 0;
    if (bits & WRITE) {
        m_state = WRITING;
    } else {
        m_state = READING;
        m_aheadPos = m_aheadEnd = 0;
        m_streamPos = atStart ? 0 : m_failed ? -1 : m_buffer.position();
        // Nothing has read the file since fstat measured it at the open.
        m_knownSize = status.st_size;
    }
    m_path = path;
}

bool File::close()
{
    if (m_state != CLOSED) {
        const bool writing = m_state == WRITING;
        if (writing) {
            flushWritten("close");
        }
        if (!m_buffer.close() && writing) {
            writeFailed("close", errno);
        }
        m_state = CLOSED;
        m_ahead.clear();
        m_aheadPos = m_aheadEnd = 0;
    }
    return m_error == 0;
}

bool File::sync()
{
    if (m_state != WRITING) {
        return false;
    }
    // EINVAL: a device or a pipe, which keeps nothing to wait for.
    if (flushWritten("sync") && ::fsync(m_buffer.fd()) != 0 && errno != EINVAL) {
        writeFailed("sync", errno);
    }
    return m_error == 0;
}

String File::errorText() const
{
    if (m_error == 0) {
        return String();
    }
    char buffer[256];
    return z2iveroded::copy(::strerror_r(m_error, buffer, sizeof buffer));
}

bool File::flushWritten(const char* method)
{
    // Asked even once the File has failed: the buffer keeps a refusal,
    // so none goes unreported whichever call met it.
    if (m_error == 0 && !m_buffer.flush()) {
        m_failed = true;
        writeFailed(method, errno);
    }
    return m_error == 0;
}

void File::writeFailed(const char* method, int code)
{
    if (m_error == 0) {
        m_error = code != 0 ? code : EIO;
        log(LOG_TRACE, "File", method, String("cannot write ") + m_path + ": " + errorText());
    }
}

bool File::isOpened() const
{
    return m_buffer.isOpen();
}

unsigned int File::size() const
{
    return m_state == CLOSED ? 0xFFFFFFFFu : static_cast<unsigned int>(measuredSize());
}

std::streamoff File::measuredSize() const
{
    struct stat status {};
    return ::fstat(m_buffer.fd(), &status) == 0 ? status.st_size : 0;
}

void File::seek(int offset, SeekDir dir)
{
    if (m_state == READING) {
        // The stream stands behind the read-ahead bytes.
        const off_t behind = dir == CURRENT ? aheadLength() : 0;
        m_failed = m_failed || m_buffer.seek(offset - behind, toWhence(dir)) < 0;
        restartReadAhead();
    } else if (m_state == WRITING) {
        // The buffered bytes go to the system first: a refusal is the
        // writer's to learn of, not the seek's to drop.
        m_failed = m_failed || !flushWritten("seek") || m_buffer.seek(offset, toWhence(dir)) < 0;
    }
}

unsigned int File::tell() const
{
    off_t position = -1;
    if (m_state == READING) {
        position = readPosition();
    } else if (m_state == WRITING && !m_failed) {
        position = m_buffer.position();
    }
    return position < 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(position);
}

std::streamoff File::readPosition() const
{
    return m_state != READING || m_failed || m_streamPos < 0 ? -1 : m_streamPos - aheadLength();
}

unsigned int File::sizeToRead() const
{
    const std::streamoff position = readPosition();
    if (position < 0) {
        return 0;
    }
    if (m_knownSize <= position) {
        m_knownSize = measuredSize();
    }
    // The descriptor stands behind the read-ahead bytes: those are there.
    const std::streamoff left = std::max(m_knownSize, m_streamPos) - position;
    return static_cast<unsigned int>(std::min<std::streamoff>(left, 0xFFFFFFFFu));
}

void File::setReadPos(unsigned int pos)
{
    seek(static_cast<int>(pos), BEGIN);
}

void File::restartReadAhead()
{
    m_aheadPos = m_aheadEnd = 0;
    m_streamPos = m_failed ? -1 : m_buffer.position();
}

unsigned int File::readStream(char* data, unsigned int n)
{
    const ssize_t read = m_buffer.read(data, n);
    if (read < 0) {
        // A read that fails is no end of the file: the File stays failed.
        m_failed = true;
        return 0;
    }
    const auto got = static_cast<unsigned int>(read);
    if (m_streamPos >= 0) {
        m_streamPos += got;
    }
    return got;
}

void File::fillReadAhead(unsigned int wanted)
{
    const unsigned int kept = aheadLength();
    MemoryBlock* block = m_ahead.uget();
    if (block == nullptr || block->gcRef() > 1) {
        // A view handed out still shows the old block: leave it alone.
        gc::Pointer<MemoryBlock> fresh(memoryBlockPool.create(ms_readAheadSize));
        if (kept != 0) {
            std::memcpy(fresh->array(), block->array() + m_aheadPos, kept);
        }
        m_ahead = std::move(fresh);
    } else if (m_aheadPos != 0 && kept != 0) {
        std::memmove(block->array(), block->array() + m_aheadPos, kept);
    }
    m_aheadPos = 0;
    m_aheadEnd = kept;
    // Only what the file is known to hold is read ahead, so a pipe or a
    // device is never waited on for more than the reader asked for.
    const std::streamoff needed = wanted > kept ? wanted - kept : 0;
    if (m_streamPos >= 0 && m_knownSize < m_streamPos + needed) {
        m_knownSize = measuredSize();
    }
    const std::streamoff known = m_streamPos >= 0 && m_knownSize > m_streamPos ? m_knownSize - m_streamPos : 0;
    const std::streamoff room = ms_readAheadSize - kept;
    const auto more = static_cast<unsigned int>(std::min(room, std::max(known, needed)));
    if (more != 0) {
        m_aheadEnd += readStream(reinterpret_cast<char*>(m_ahead->array()) + kept, more);
    }
}

unsigned int File::takeAhead(char* data, unsigned int n)
{
    const unsigned int got = std::min(n, aheadLength());
    if (got != 0) {
        std::memcpy(data, m_ahead->array() + m_aheadPos, got);
        m_aheadPos += got;
    }
    return got;
}

unsigned int File::readBytes(char* data, unsigned int n)
{
    if (m_state != READING || n == 0 || m_failed) {
        return 0;
    }
    unsigned int got = takeAhead(data, n);
    if (got < n) {
        if (n - got >= ms_readAheadSize) {
            got += readStream(data + got, n - got);
        } else {
            fillReadAhead(n - got);
            got += takeAhead(data + got, n - got);
        }
    }
    if (got < n) {
        m_failed = true;
    }
    return got;
}

template <class T>
void File::readSized(T& value)
{
    readBytes(reinterpret_cast<char*>(&value), sizeof value);
}

template <class Buffer>
void File::readBuffer(Buffer& buffer, unsigned int n)
{
    Buffer result;
    if (n != 0) {
        char* data = reinterpret_cast<char*>(result.reserve(n));
        const unsigned int got = readBytes(data, n);
        data[got] = '\0';
        result.resize(got);
    }
    buffer = result;
}

void File::read(unsigned short& value)
{
    readSized(value);
}

void File::read(unsigned int& value)
{
    readSized(value);
}

void File::read(short& value)
{
    readSized(value);
}

void File::read(int& value)
{
    readSized(value);
}

void File::read(bool& value)
{
    unsigned short stored = 0;
    readSized(stored);
    value = stored != 0;
}

void File::read(unsigned char& value)
{
    readSized(value);
}

void File::read(char& value)
{
    readSized(value);
}

void File::read(String& value)
{
    unsigned int length = 0;
    readSized(length);
    checkReadLength(length);
    readBuffer(value, length);
}

void File::read(Memory& value)
{
    unsigned int length = 0;
    readSized(length);
    checkReadLength(length);
    readBuffer(value, length);
}

void File::read(Memory& value, unsigned int n)
{
    checkReadLength(n);
    if (m_state != READING || n == 0 || n > ms_readAheadSize) {
        readBuffer(value, n);
        return;
    }
    if (m_failed) {
        value = Memory::null;
        return;
    }
    if (aheadLength() < n) {
        // The target is replaced anyway; letting go of its view first lets
        // the block be refilled in place.
        value = Memory::null;
        fillReadAhead(n);
    }
    const unsigned int got = std::min(n, aheadLength());
    if (got < n) {
        m_failed = true;
    }
    if (got == 0) {
        value = Memory::null;
        return;
    }
    value = Memory(m_ahead->array() + m_aheadPos, got, m_ahead);
    m_aheadPos += got;
}

void File::read(ISerialize& object)
{
    object.write(static_cast<IReader&>(*this));
}

void File::read(char* data, unsigned int n)
{
    readBytes(data, n);
}

void File::write(unsigned short value)
{
    write(reinterpret_cast<const char*>(&value), sizeof value);
}

void File::write(unsigned int value)
{
    write(reinterpret_cast<const char*>(&value), sizeof value);
}

void File::write(short value)
{
    write(reinterpret_cast<const char*>(&value), sizeof value);
}

void File::write(int value)
{
    write(reinterpret_cast<const char*>(&value), sizeof value);
}

void File::write(bool value)
{
    write(static_cast<unsigned short>(value ? 1 : 0));
}

void File::write(unsigned char value)
{
    write(reinterpret_cast<const char*>(&value), sizeof value);
}

void File::write(char value)
{
    write(&value, sizeof value);
}

void File::write(const String& value)
{
    write(value.length());
    write(value.array(), value.length());
}

void File::write(const Memory& value)
{
    write(value.length());
    write(value, value.length());
}

void File::write(const ISerialize& object)
{
    object.read(static_cast<IWriter&>(*this));
}

void File::write(const Memory& value, unsigned int n)
{
    write(reinterpret_cast<const char*>(value.array()), n);
}

void File::write(const char* data, unsigned int n)
{
    if (m_state != WRITING || n == 0) {
        return;
    }
    if (m_error == 0) {
        // The stream keeps no reason: the system's is the errno of the
        // call that failed, the last one the write made.
        errno = 0;
        if (!m_failed && m_buffer.write(data, n)) {
            return;
        }
        m_failed = true;
        writeFailed("write", errno);
    }
    throw EFile(m_error, "EFile", __FILE__, __LINE__);
}

DateTime File::getCreation() const
{
    return getFileCreation(m_path);
}

DateTime File::getLastAccess() const
{
    return getFileLastAccess(m_path);
}

DateTime File::getLastWrite() const
{
    return getFileLastWrite(m_path);
}

void File::setCreation(DateTime time)
{
    setFileTime(m_path, 0, time, false);
}

void File::setLastAccess(DateTime time)
{
    setFileTime(m_path, time, 0, true);
}

void File::setLastWrite(DateTime time)
{
    setFileTime(m_path, 0, time, false);
}

}  // namespace z2iveroded
