#include "libs/base/lockfile.h"

#include "libs/base/fileidentity.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace z2iveroded {

std::atomic<int (*)()> LockFile::failForTests{nullptr};
std::atomic<void (*)(const char*)> LockFile::stepDoneForTests{nullptr};

namespace {

// Only another process that removes or makes the file between two of our
// steps sends us round again: so many rounds are a file system gone wrong.
constexpr int attempts = 8;

void stepDone(const char* step)
{
    if (void (*const done)(const char*) = LockFile::stepDoneForTests.load()) {
        done(step);
    }
}

// Why what the status describes is no file to lock; null for a regular
// file of the user's.
const char* refusal(const struct stat& status)
{
    if (S_ISLNK(status.st_mode)) {
        return "a link";
    }
    switch (fileKindOf(status, Owner::User)) {
    case FileKind::NotRegular:
        return "not a regular file";
    case FileKind::Foreign:
        return "a file of another user";
    default:
        return nullptr;
    }
}

}  // namespace

LockFile::LockFile(int folder, const std::string& name, const String& path, Range range)
    : m_folder(folder), m_name(name), m_path(path.clone()), m_range(range)
{
}

LockFile::LockFile(int folder, const std::string& name, const String& path, Descriptor file)
    : m_folder(folder), m_name(name), m_path(path.clone()), m_made(std::move(file)),
      m_identity(identityOf(m_made.get()))
{
}

LockFile::Outcome LockFile::lock(Mode mode, Missing missing)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!m_file.valid()) {
            if (const std::optional<Outcome> unopened = openFile(missing)) {
                return *unopened;
            }
        }
        const Outcome outcome = tryLock(mode);
        if (outcome != Outcome::Gone || missing == Missing::Gone) {
            return outcome;
        }
    }
    return fail("lock", "Cannot lock", "removed or replaced at each try");
}

LockFile::Outcome LockFile::lockFound(Mode mode)
{
    if (!m_file.valid()) {
        struct stat status;
        if (::fstatat(m_folder, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            return error == ENOENT ? Outcome::Gone : fail("open", "Cannot open", std::strerror(error));
        }
        if (const char* reason = refusal(status)) {
            return fail("open", "Cannot open", reason);
        }
        m_identity = FileIdentity{status.st_dev, status.st_ino};
    }
    return lock(mode);
}

void LockFile::unlock()
{
    if (!m_held) {
        return;
    }
    struct flock request = {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    request.l_start = m_range.start;
    request.l_len = m_range.length;
    if (::fcntl(m_file.get(), F_OFD_SETLK, &request) != 0) {
        // Nothing may stay held: the close lets go of it all.
        m_file.close();
    }
    m_held.reset();
}

bool LockFile::removeName()
{
    if (m_held != Mode::Exclusive || !named() || ::unlinkat(m_folder, m_name.c_str(), 0) != 0) {
        return false;
    }
    stepDone("lock file removed");
    return true;
}

std::optional<LockFile::Outcome> LockFile::openFile(Missing missing)
{
    // Never waiting on a FIFO that took the name, nor taking a terminal.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    LockDescriptor file = LockDescriptor::open(m_folder, m_name.c_str(), flags);
    int error = errno;
    // Another process may remove the file between our make and our open, or
    // make it.
    for (int attempt = 0; missing == Missing::Make && !file.valid() && error == ENOENT && attempt < attempts;
         ++attempt) {
        error = makeFile();
        if (error == 0 || error == EEXIST) {
            file = LockDescriptor::open(m_folder, m_name.c_str(), flags);
            error = errno;
        }
    }
    if (!file.valid() && error == ENOENT && missing == Missing::Gone) {
        return Outcome::Gone;
    }
    if (!file.valid()) {
        return fail("open", "Cannot open", error == ELOOP ? "a link" : std::strerror(error));
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        return fail("open", "Cannot open", std::strerror(errno));
    }
    if (m_identity && !(FileIdentity{status.st_dev, status.st_ino} == *m_identity)) {
        // A remover took the file its maker handed over, or the file that
        // lockFound looked at was replaced since.
        return Outcome::Gone;
    }
    if (const char* reason = refusal(status)) {
        return fail("open", "Cannot open", reason);
    }
    m_file = std::move(file);
    return std::nullopt;
}

int LockFile::makeFile()
{
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Holds no lock ever: it may pass to a child.
    const Descriptor made(::openat(m_folder, m_name.c_str(), flags, 0600));
    if (!made.valid()) {
        return errno;
    }
    // Whatever the file-creation mask: others open it for writing too.
    if (::fchmod(made.get(), 0600) != 0) {
        return errno;
    }
    stepDone("lock file made");
    return 0;
}

LockFile::Outcome LockFile::tryLock(Mode mode)
{
    int (*const fails)() = failForTests.load();
    int error = fails != nullptr ? fails() : 0;
    if (error == 0) {
        struct flock request = {};
        request.l_type = mode == Mode::Shared ? F_RDLCK : F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_start = m_range.start;
        // 0: to the end of the file. l_pid must be 0.
        request.l_len = m_range.length;
        if (::fcntl(m_file.get(), F_OFD_SETLK, &request) == 0) {
            m_held = mode;
            if (!named()) {
                return gone();
            }
            stepDone("locked");
            return Outcome::Locked;
        }
        error = errno;
    }
    if (error == EAGAIN || error == EACCES) {
        return Outcome::Held;
    }
    return fail("lock", "Cannot lock", std::strerror(error));
}

LockFile::Outcome LockFile::gone()
{
    m_file.close();
    m_held.reset();
    return Outcome::Gone;
}

LockFile::Outcome LockFile::fail(const char* method, const char* what, const char* reason)
{
    const String line = String(what) + " " + m_path + ": " + reason;
    m_failure.assign(line.array(), line.length());
    log(LOG_ERROR, "LockFile", method, line);
    // A lock held before the try (a change of mode) goes too.
    unlock();
    return Outcome::Failed;
}

bool LockFile::named() const
{
    return isEntry(m_file.get(), m_folder, m_name.c_str());
}

}  // namespace z2iveroded
