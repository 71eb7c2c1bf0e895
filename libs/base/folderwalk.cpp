#include "libs/base/folderwalk.h"

#include "libs/base/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace z2iveroded {

namespace {

constexpr mode_t ownerOnly = 0700;
// A link in the place of a folder fails the open (ELOOP or ENOTDIR) rather
// than being followed.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Descriptor duplicate(int fd)
{
    return Descriptor(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
}

// Set once openat2 has answered that it is not there (a kernel before 5.6,
// or a system call filter that hides it): it is not asked again.
std::atomic<bool> noOpenat2{false};

// The folder at path below folder through openat2, refusing a link anywhere
// on the path and any step outside folder. ENOSYS (or EPERM, a filter's
// answer) when the call is not there.
Descriptor openat2Folder(int folder, const std::string& path)
{
    open_how how{};
    how.flags = folderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return Descriptor(static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how)));
}

// Whether name is the name of one entry of a folder: not empty, "." or
// "..", and no path ("a/b", whose "a" openat would follow as a link).
bool isEntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether every part of path, split at "/", is the name of an entry.
bool namesEntriesOnly(const std::string& path)
{
    for (std::string::size_type start = 0; start <= path.size();) {
        const std::string::size_type slash = std::min(path.find('/', start), path.size());
        if (!isEntryName(path.substr(start, slash - start))) {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace

Descriptor FolderWalk::openStep(int parent, const std::string& name, Enter how, bool* made)
{
    const char* const path = name.c_str();
    if (made != nullptr) {
        *made = false;
    }
    if (!isEntryName(name)) {
        errno = EINVAL;
        return Descriptor();
    }
    if (how == Enter::Making) {
        if (::mkdirat(parent, path, ownerOnly) == 0) {
            if (made != nullptr) {
                *made = true;
            }
        } else if (errno != EEXIST) {
            return Descriptor();
        }
    }
    Descriptor folder(::openat(parent, path, folderFlags));
    if (how == Enter::AsOwner) {
        // One without read access gets it first (fchmodat, again without
        // following a link).
        if (!folder.valid() && errno == EACCES && ::fchmodat(parent, path, ownerOnly, AT_SYMLINK_NOFOLLOW) == 0) {
            folder = Descriptor(::openat(parent, path, folderFlags));
        }
        if (folder.valid() && ::fchmod(folder.get(), ownerOnly) != 0) {
            folder.close();
        }
    }
    return folder;
}

Descriptor FolderWalk::openPath(int folder, const std::string& path)
{
    // Checked before either way resolves it: openat2 would take ".." that
    // stays below folder, the steps one level at a time any "..".
    if (!namesEntriesOnly(path)) {
        errno = EINVAL;
        return Descriptor();
    }
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        Descriptor opened = openat2Folder(folder, path);
        if (opened.valid() || (errno != ENOSYS && errno != EPERM)) {
            return opened;
        }
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    Descriptor current;
    int parent = folder;
    for (std::string::size_type start = 0; start <= path.size(); parent = current.get()) {
        const std::string::size_type slash = std::min(path.find('/', start), path.size());
        current = openStep(parent, path.substr(start, slash - start));
        if (!current.valid()) {
            break;
        }
        start = slash + 1;
    }
    return current;
}

FolderWalk::FolderWalk(int root) : m_root(duplicate(root))
{
    struct stat status;
    if (m_root.valid() && ::fstat(m_root.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        m_rootDevice = status.st_dev;
        m_rootInode = status.st_ino;
        m_current = duplicate(m_root.get());
    } else {
        m_root.close();
    }
}

const std::string& FolderWalk::name() const
{
    stopUnless(!m_levels.empty(), "!m_levels.empty()");
    return m_levels.back().name;
}

bool FolderWalk::enter(const std::string& name, Enter how, bool* made)
{
    if (made != nullptr) {
        *made = false;
    }
    if (!m_current.valid()) {
        return false;
    }
    Descriptor next = openStep(m_current.get(), name, how, made);
    struct stat status;
    if (!next.valid() || ::fstat(next.get(), &status) != 0) {
        return false;
    }
    m_levels.push_back({name, status.st_dev, status.st_ino});
    m_current = std::move(next);
    return true;
}

bool FolderWalk::leave()
{
    if (m_levels.empty()) {
        return false;
    }
    m_levels.pop_back();
    const Level* const level = m_levels.empty() ? nullptr : &m_levels.back();
    Descriptor parent(m_current.valid() ? ::openat(m_current.get(), "..", folderFlags) : -1);
    if (!parent.valid() || !isFolderOf(parent.get(), level)) {
        parent = reachFromRoot();
    }
    m_current = std::move(parent);
    return m_current.valid();
}

std::vector<std::string> FolderWalk::names() const
{
    std::vector<std::string> found;
    // A descriptor of its own: a listing moves the offset of the one it
    // reads.
    Descriptor own(m_current.valid() ? ::openat(m_current.get(), ".", folderFlags) : -1);
    DIR* const listing = own.valid() ? ::fdopendir(own.get()) : nullptr;
    if (listing == nullptr) {
        return found;
    }
    own.release();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            found.push_back(name);
        }
    }
    ::closedir(listing);
    return found;
}

bool FolderWalk::isFolderOf(int fd, const Level* level) const
{
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_dev == (level != nullptr ? level->device : m_rootDevice) &&
           status.st_ino == (level != nullptr ? level->inode : m_rootInode);
}

Descriptor FolderWalk::reachFromRoot() const
{
    Descriptor current = duplicate(m_root.get());
    for (const Level& level : m_levels) {
        if (!current.valid()) {
            break;
        }
        current = Descriptor(::openat(current.get(), level.name.c_str(), folderFlags));
        if (current.valid() && !isFolderOf(current.get(), &level)) {
            current.close();
        }
    }
    return current;
}

}  // namespace z2iveroded
