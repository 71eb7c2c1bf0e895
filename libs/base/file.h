// The binary file stream, and the toolkit's file-system operations as static
// members. As an IArchive a File stores values as raw bytes in host order
// (Strings and buffers with a 32-bit length first), so an object can store
// itself into a file and load itself back. Paths are Strings; every
// operation turns backslashes into slashes first unless it says otherwise.
// Failures raise EFile. A File has no lock: one thread uses it at a time;
// the static operations keep no state and may run on any thread.
//
// A File open for reading reads ahead of its reader in large blocks, so that
// a reader taking small pieces (a digest fed 1024 bytes at a time) costs one
// system call per block; read(Memory&, n) hands out those bytes without
// copying them.
//
// A File open for writing buffers small writes. A write that the system
// refuses (a full disk, an I/O error) is a failure that the writer learns
// of: the write throws EFile, or, for bytes still buffered, the call that
// hands them to the system (a seek, sync(), close()) fails; error() keeps
// the system's reason, and no later sync() or close() says success.
#pragma once

#include "libs/base/datetime.h"
#include "libs/base/exception.h"
#include "libs/base/filebuffer.h"
#include "libs/base/gcpointer.h"
#include "libs/base/memory.h"
#include "libs/base/memoryblock.h"
#include "libs/base/serialize.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"

#include <sys/stat.h>

#include <ios>

namespace z2iveroded {

class EFile : public Exception {
public:
    EFile(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EFile(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

class File : public IArchive {
public:
    // The bits of the standard stream open modes.
    enum ModeOption {
        APPEND = 1,
        AT_END = 2,
        BINARY = 4,
        READ = 8,
        WRITE = 16,
        TRUNCATE = 32,
    };
    enum SeekDir {
        BEGIN = 0,
        CURRENT = 1,
        END = 2,
    };

    // The largest String or Memory a read accepts, in bytes.
    static constexpr unsigned int ms_maxReadLength = 0x100000;

    File();
    // Closes the file (an open write stream is flushed); a refusal of the
    // buffered bytes is logged as close() logs it, and no more: a writer
    // that needs to know calls close() first.
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The permission bits of every file that the toolkit writes (File,
    // xml::Parser::write, PKCS#12 saves), whether it creates the file or
    // writes over an existing one, whatever the process's mask: what the
    // client writes (its configuration, a certificate with its private key,
    // modules, downloads) is its user's alone. An existing file that was
    // open to others is closed to them, since a writer cannot tell whether
    // the mode was chosen for what the file held or is a leftover (a copy
    // made under a mask of 022, a file of an older build), and what it
    // writes now may be a secret.
    static constexpr unsigned int ms_writtenFileMode = 0600;
    // Gives the regular file open as descriptor the mode ms_writtenFileMode,
    // through the descriptor, so that it is the file written whatever its
    // path names meanwhile; anything else (a device, a FIFO) is left as it
    // is. 0 when done, else the errno of the call that failed (EPERM for a
    // file of another user: only its owner may change its mode).
    static int setWrittenFileMode(int descriptor);
    // The same, for a descriptor whose fstat the caller took just now.
    static int setWrittenFileMode(int descriptor, const struct stat& status);

    // No open waits on what the path names (a FIFO without a peer), and
    // READ alone opens a regular file only (links followed): anything else
    // fails at once. WRITE alone creates or truncates; READ alone needs an
    // existing file;
    // READ | WRITE updates from position 0 (the File then only writes);
    // APPEND | WRITE appends. A file opened for writing gets the mode
    // ms_writtenFileMode: a missing one is created with it (no other user
    // can open it in between), an existing one of the user is set to it on
    // the open descriptor. A failed open returns false and changes nothing;
    // an open File is closed first, as close() does (a writer that needs to
    // know whether its last bytes were taken calls close() itself).
    bool open(const String& path, ModeOption mode);
    // The same on a duplicate of descriptor, a file of the caller's that is
    // open as the mode needs (it stays open; the two share its offset), so
    // that the File reads or writes that file whatever a path names; path
    // names it in the log lines and for the times. Nothing is created or
    // truncated. False, changing nothing, when it cannot be duplicated.
    bool open(int descriptor, const String& path, ModeOption mode);
    // Closes the file; the path stays. A File open for writing hands what
    // it buffers to the system first. Whether error() is 0: false when a
    // write since the open, that last hand-over or the close itself failed.
    // Never throws.
    bool close();
    bool isOpened() const;

    // Writing only: hands what the File buffers to the system and waits
    // until the file's content is on its storage (fsync), so that a file
    // renamed over an older one is whole even after a crash. False when
    // that fails (error() says why) or the File is not open for writing.
    // A device or a pipe, which has nothing to wait for, syncs at once.
    bool sync();
    // 0 while everything written since the last successful open reached
    // the system; else the errno of the first write, hand-over (at a seek,
    // a sync or a close), fsync or close that failed (EIO when the system
    // gave none). Kept after close().
    int error() const { return m_error; }
    // The system's text for error() ("No space left on device"); empty
    // while error() is 0.
    String errorText() const;

    // The size of the open file as fstat reports it now, cut to 32 bits;
    // 0xFFFFFFFF when closed, 0 when it cannot be measured. Asked anew at
    // each call: another program may grow or cut the file at any time.
    unsigned int size() const;
    // Writing: hands what the File buffers to the system first; a refusal
    // there leaves the File failed with error() set, as a refused write
    // does, without throwing.
    void seek(int offset, SeekDir dir);
    // 0xFFFFFFFF when closed or once the File has failed (a short read, a
    // seek or a write that failed).
    unsigned int tell() const;

    // IReader. Reads deliver nothing unless the File is open for reading.
    // sizeToRead() is 0 when not reading, once the File has failed (a read
    // went past the end) and when the file shrank below the position. It
    // counts from the file's size as last measured (at open, and whenever
    // the position reaches that size): a file that grows is followed once
    // the reader gets there, one that shrinks ends in a short read. At
    // most 0xFFFFFFFF: the reader of a larger file gets there in steps.
    unsigned int sizeToRead() const override;
    unsigned int getReadPos() const override { return tell(); }
    void setReadPos(unsigned int pos) override;
    void read(unsigned short& value) override;
    void read(unsigned int& value) override;
    void read(short& value) override;
    void read(int& value) override;
    void read(bool& value) override;
    void read(unsigned char& value) override;
    void read(char& value) override;
    // A length above ms_maxReadLength throws EFile (after its 4 bytes were
    // consumed) and leaves the value unchanged. Bytes the file could not
    // supply are left out: the value holds what was read.
    void read(String& value) override;
    void read(Memory& value) override;
    void read(ISerialize& object) override;
    // n above ms_maxReadLength throws EFile without reading. The bytes may
    // be a view of the read-ahead block (no terminator behind them); the
    // File never writes into a block that such a view still holds.
    void read(Memory& value, unsigned int n) override;
    void read(char* data, unsigned int n) override;

    // IWriter. Writes do nothing unless the File is open for writing. A
    // write that the system refuses, and every write after it, throws
    // EFile with error() as its code; the first refusal of a File (here,
    // at a seek, in sync or in close) logs "cannot write ", the path, ": "
    // and errorText() at TRACE level (class "File", the operation as method).
    void write(unsigned short value) override;
    void write(unsigned int value) override;
    void write(short value) override;
    void write(int value) override;
    void write(bool value) override;
    void write(unsigned char value) override;
    void write(char value) override;
    void write(const String& value) override;
    void write(const Memory& value) override;
    void write(const ISerialize& object) override;
    void write(const Memory& value, unsigned int n) override;
    void write(const char* data, unsigned int n) override;
    void reserve(unsigned int) override {}

    // Times of the stored path, also when the File is closed. The setters
    // report nothing; setCreation sets the modification time (the system
    // keeps no creation time), each setter keeps the other time of the pair.
    DateTime getCreation() const;
    DateTime getLastAccess() const;
    DateTime getLastWrite() const;
    void setCreation(DateTime time);
    void setLastAccess(DateTime time);
    void setLastWrite(DateTime time);

    // Whole files. readAllFile and writeAllFile log "cannot open " and the
    // path as given at TRACE level before they throw EFile when the file
    // cannot be opened (writeAllFile: made). writeAllFile puts a new file in
    // place of the path's, whole or not at all (placefile.h): a failure
    // leaves the old file, nothing beside it, and throws EFile with the
    // errno as its code. It does not wait for the storage (no fsync): a
    // reader or a kill finds the old file or the new one, a crash of the
    // machine may find neither whole. A file that must survive a crash
    // whole goes through placeFile with Durability::Synced. readAllFile
    // returns every byte that the file held at its open, or throws EFile
    // with the errno as its code: EOVERFLOW for a file longer than a
    // String holds (some 4 GiB), the read's errno for a read that fails,
    // EIO for one that ends early (the file shrank); it logs "cannot read
    // ", the path as given, ": " and the system's text at TRACE level first.
    static String readAllFile(const String& path);
    // The same for the regular file open as descriptor, standing at its
    // start (it stays open; its offset moves), so that the bytes read are
    // those of the file the caller judged, whatever the path names now;
    // path names it in the lines.
    static String readAllFile(int descriptor, const String& path);
    static void writeAllFile(const String& path, const String& content);
    // Whether the path names a regular file (links followed) that the user
    // may read, so that it opens for reading; told without opening it
    // (nothing waits), never throws.
    static bool exists(const String& path);
    static unsigned int getFileSize(const String& path);

    // stat's times of the path as passed (no backslash conversion); 0 when
    // the path has none. The creation time is the status-change time.
    static DateTime getFileCreation(const String& path);
    static DateTime getFileLastAccess(const String& path);
    static DateTime getFileLastWrite(const String& path);

    static void move(const String& from, const String& to);
    // Copies one file and gives the copy the source's access and
    // modification times. Throws EFile when either file cannot be opened,
    // when both paths name the same file, and when a write or the close of
    // the copy fails (with the errno as its code, the half-written copy
    // removed: a regular file; a device or a FIFO stays).
    static void copy(const String& from, const String& to);
    // Copies the i-th file of from to the i-th path of to; pairs that fail
    // are skipped silently. Stops at the end of the shorter list.
    static void copy(const List<String>& from, const List<String>& to);
    // A file or an empty directory.
    static void remove(const String& path);
    // Not supported here: they change nothing and always throw EFile.
    static void setReadOnly(const String& path);
    static void removeReadOnly(const String& path);
    static void setAttributeTemporary(const String& path);

    // The text after the last slash (empty when the path ends with one).
    static String getFileName(const String& path);
    // The last name of a directory path, one trailing slash ignored.
    static String getFolderName(const String& path);
    // The text after the last '.' of the path as given; String::null
    // without a dot.
    static String getFileExtension(const String& path);
    // Up to and including the last slash, double quotes removed; the path
    // unchanged when it has no slash.
    static String getPath(const String& path);
    // The parent directory: as getPath, a trailing slash skipped.
    static String getSubPath(const String& path);
    // Always "./".
    static String getCurrentDirectory();
    // $HOME/.Nuvora/; with HOME unset, empty or relative, the home folder
    // that the user database gives the effective user, then "/.Nuvora/".
    // Without either (a relative one counts as none), never the current
    // folder: a TRACE line, then EFile (ENOENT). A folder whose path leaves
    // less than 1024 bytes of PATH_MAX for the files the client keeps below
    // it is refused: the ERROR line "No room below the data folder \"" +
    // path + "\": File name too long", then EFile (ENAMETOOLONG). Not
    // created here.
    static String getUserApplicationDataDirectory();

    // Directories. Listings append to the list they are given, in the order
    // the system returns the entries, without "." and "..". The flat
    // listings class an entry as a directory when isDirectory is true for
    // it, links to directories included; the recursive walks, erase and move
    // never follow a link: there it is listed and removed as a file.
    static bool isDirectory(const String& path);
    static void ensureDirectory(const String& path);
    // Creates the directory and every missing parent with mode 0700. The
    // EFile of a failure carries the system's error number (ENOTDIR for a
    // name that is taken by something else than a directory).
    static void createDirectory(const String& path);
    static void removeDirectory(const String& path);
    // Removes the whole tree; entries that cannot be removed are skipped,
    // and then the final removal of path throws EFile.
    static void eraseDirectory(const String& path);
    // Moves the tree's content into to, which must end with a slash; files
    // that cannot be moved are copied and stay in the source.
    static void moveDirectory(const String& from, const String& to);
    // Full paths of every entry. The next three and getDirectoryNb log
    // "unable to opendir() " at ERROR level for a directory they cannot open.
    static void getFullList(const String& dir, List<String>& list);
    // Names of the entries that are not directories.
    static void getFilesList(const String& dir, List<String>& list);
    static void getFilesListByExtension(const String& dir, List<String>& list, String extension);
    static void getSubDirectoriesList(const String& dir, List<String>& list);
    static unsigned int getDirectoryNb(const String& dir);
    // Paths relative to dir of every file (or directory) of the tree, depth
    // first; exclude names an entry directly in dir to skip.
    static void getRecursiveFilesList(const String& dir, List<String>& list, const String& exclude);
    static void getRecursiveDirsList(const String& dir, List<String>& list, const String& exclude);
    // The sum of the file sizes of the tree, modulo 2^32.
    static unsigned int getDirectorySize(const String& dir, const String& exclude);
    // getDirectorySize for a directory, else getFileSize.
    static unsigned int getSize(String path);

private:
    enum State {
        CLOSED = 0,
        WRITING = 1,
        READING = 2,
    };

    // The size of the read-ahead block.
    static constexpr unsigned int ms_readAheadSize = 64 * 1024;

    // Takes the descriptor over as the open file of path, with the mode
    // bits; status is what fstat told of it at the open, and atStart that
    // it stands at its first byte (else its position is asked).
    void start(int fd, const String& path, int bits, const struct stat& status, bool atStart);
    // Reading: every byte from here to the size measured at the open, or
    // EFile as readAllFile says.
    String readToMeasuredEnd(const String& path);
    // The open file's size as fstat reports it now, 0 when it cannot be
    // measured.
    std::streamoff measuredSize() const;
    // Reading: where the reader's next byte is in the file; -1 once the
    // File has failed, where the descriptor has no position (a pipe), and
    // when not reading.
    std::streamoff readPosition() const;
    // Reads up to n bytes and returns how many came; fewer than n leave the
    // File failed, as a plain stream read does.
    unsigned int readBytes(char* data, unsigned int n);
    unsigned int aheadLength() const { return m_aheadEnd - m_aheadPos; }
    // Copies up to n read-ahead bytes out and returns how many.
    unsigned int takeAhead(char* data, unsigned int n);
    // Drops the read-ahead bytes and takes the descriptor's position as is.
    void restartReadAhead();
    // Tops the read-ahead bytes up to at least wanted (at most the block
    // size) when the file holds them, and up to as many as the file is known
    // to hold; never blocks for more than wanted.
    void fillReadAhead(unsigned int wanted);
    // Up to n bytes straight from the descriptor; an end of file does not
    // leave the File failed (only a short read of the reader's does, and a
    // read that fails).
    unsigned int readStream(char* data, unsigned int n);
    template <class T>
    void readSized(T& value);
    // Replaces buffer by the next n bytes (those the file supplies).
    template <class Buffer>
    void readBuffer(Buffer& buffer, unsigned int n);
    // Writing only: hands the buffered bytes to the system; false once
    // error() is set.
    bool flushWritten(const char* method);
    // Records the first failure of the File's writing (code 0 counts as
    // EIO) with its TRACE line; later ones keep the first.
    void writeFailed(const char* method, int code);

    String m_path;
    int m_state;
    // See error().
    int m_error;
    // The descriptor that open() opened (closed when the File is).
    FileBuffer m_buffer;
    // Set by a short read, and by a seek, a read or a write that failed:
    // the File then reads, writes and seeks no more until it is opened
    // again, as a stream in its failed state.
    bool m_failed;
    // Reading only: bytes [m_aheadPos, m_aheadEnd) of m_ahead come next in
    // the file, and the descriptor stands at m_streamPos, just behind them
    // (-1 where it has no position: a pipe).
    // m_knownSize is the file's size when it was last measured; sizeToRead
    // and the read-ahead measure again only when the reader reaches it.
    gc::Pointer<MemoryBlock> m_ahead;
    unsigned int m_aheadPos;
    unsigned int m_aheadEnd;
    std::streamoff m_streamPos;
    mutable std::streamoff m_knownSize;
};

inline File::ModeOption operator|(File::ModeOption a, File::ModeOption b)
{
    return static_cast<File::ModeOption>(static_cast<int>(a) | static_cast<int>(b));
}

}  // namespace z2iveroded
