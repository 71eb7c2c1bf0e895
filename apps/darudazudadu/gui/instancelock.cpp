#include "apps/darudazudadu/gui/instancelock.h"

#include "libs/base/arch/machineid.h"
#include "libs/base/base64.h"
#include "libs/base/file.h"
#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

using z2iveroded::Descriptor;
using z2iveroded::LockFile;

// The modes the lock's folders need, which the client gives its own folders
// whatever they had.
enum class Privacy {
    // The data folder: the owner's to enter and write, and writable by its
    // owner alone, whose entries others must not replace (others may read
    // it: the client made it with another mode before, or the user did).
    OwnerWrites,
    // The lock's own folders: 0700.
    OwnerOnly,
};

// The folder name of the one open as parent (path names it), opened
// without following a link and made where it is missing, when it is a
// folder of this user, given the mode privacy asks for; invalid otherwise,
// with why in problem.
Descriptor openPrivateFolder(int parent, const std::string& name, const std::string& path, Privacy privacy,
                             std::string& problem)
{
    Descriptor folder = z2iveroded::FolderWalk::openStep(parent, name, z2iveroded::FolderWalk::Enter::Making);
    if (!folder.valid()) {
        const int error = errno;
        struct stat what;
        const bool there = ::fstatat(parent, name.c_str(), &what, AT_SYMLINK_NOFOLLOW) == 0;
        problem = there && S_ISLNK(what.st_mode)    ? path + " is a link"
                  : there && !S_ISDIR(what.st_mode) ? path + " is not a folder"
                                                    : path + ": " + std::strerror(error);
        return Descriptor();
    }
    struct stat status;
    if (::fstat(folder.get(), &status) != 0) {
        problem = path + ": " + std::strerror(errno);
        return Descriptor();
    }
    if (status.st_uid != ::geteuid()) {
        problem = path + " belongs to another user";
        return Descriptor();
    }
    // Made with the file-creation mask, or by another program: the
    // client's own folder is mended, on the descriptor it checked.
    const mode_t mode = status.st_mode & 07777;
    const mode_t needed = privacy == Privacy::OwnerOnly ? 0700 : (mode & ~mode_t(022)) | 0700;
    if (mode != needed && ::fchmod(folder.get(), needed) != 0) {
        problem = path + ": " + std::strerror(errno);
        return Descriptor();
    }
    return folder;
}

// The data folder's path, without the slashes it ends with; empty, with why
// in problem, when the user has none.
std::string dataFolderPath(std::string& problem)
{
    try {
        const z2iveroded::String folder = z2iveroded::File::getUserApplicationDataDirectory();
        std::string path(folder.array(), folder.length());
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    } catch (const z2iveroded::EFile&) {
        problem = "the user has no data folder";
        return std::string();
    }
}

// The machine's node name; none, with why in problem, when there is none.
std::optional<std::string> nodeName(std::string& problem)
{
    struct utsname names;
    if (::uname(&names) != 0) {
        problem = std::string("no node name: ") + std::strerror(errno);
        return std::nullopt;
    }
    return std::string(names.nodename);
}

}  // namespace

std::string nodeFolderName(const std::string& node)
{
    // Whatever the name holds (an empty name, "." or "..", a "/"): two node
    // names never share a folder.
    const z2iveroded::String encoded =
        z2iveroded::Base64::encode(node.data(), static_cast<unsigned int>(node.size()));
    std::string name(encoded.array(), encoded.length());
    std::replace(name.begin(), name.end(), '/', '_');
    return "node:" + name;
}

std::string machineFolderName(const std::string& identity)
{
    return "machine:" + identity;
}

InstanceLock::InstanceLock(const std::string& name)
{
    const std::optional<std::string> node = nodeName(m_problem);
    const std::optional<std::string> identity = z2iveroded::arch::machineIdentity();
    std::string locksPath;
    const Descriptor locks = node ? openLocksFolder(locksPath) : Descriptor();
    if (!locks.valid()) {
        return;
    }
    // Every folder is opened before any lock is taken: a refused one
    // leaves nothing held.
    const std::string nodeFolder = nodeFolderName(*node);
    const std::string deciding = identity ? machineFolderName(*identity) : nodeFolder;
    m_folder = openPrivateFolder(locks.get(), deciding, locksPath + "/" + deciding, Privacy::OwnerOnly, m_problem);
    if (m_folder.valid() && identity) {
        m_nodeFolder = openPrivateFolder(locks.get(), nodeFolder, locksPath + "/" + nodeFolder, Privacy::OwnerOnly,
                                         m_problem);
    }
    if (!m_folder.valid() || (identity && !m_nodeFolder.valid())) {
        return;
    }
    m_path = locksPath + "/" + deciding + "/" + name;
    m_lock = LockFile(m_folder.get(), name, z2iveroded::copy(m_path.c_str()));
    if (!take(m_lock, LockFile::Mode::Exclusive) || !identity) {
        return;
    }
    const std::string nodePath = locksPath + "/" + nodeFolder + "/" + name;
    m_nodeLock = LockFile(m_nodeFolder.get(), name, z2iveroded::copy(nodePath.c_str()));
    if (!take(m_nodeLock, LockFile::Mode::Shared)) {
        // Held by a client of the earlier layout, or not to be had: the
        // machine's lock alone would keep out this layout's clients only.
        m_lock.removeName();
        m_lock = LockFile();
    }
}

InstanceLock::~InstanceLock()
{
    // A client of another machine that shares the home folder and the node
    // name may hold the node's file too: it stays for that one.
    if (m_nodeLock.holds(LockFile::Mode::Shared) &&
        m_nodeLock.lock(LockFile::Mode::Exclusive) == LockFile::Outcome::Locked) {
        m_nodeLock.removeName();
    }
    m_lock.removeName();
}

bool InstanceLock::take(LockFile& lock, LockFile::Mode mode)
{
    switch (lock.lock(mode, LockFile::Missing::Make)) {
    case LockFile::Outcome::Locked:
        return true;
    case LockFile::Outcome::Held:
        m_heldByAnother = true;
        return false;
    default:
        m_problem = lock.failure();
        return false;
    }
}

Descriptor InstanceLock::openLocksFolder(std::string& path)
{
    const std::string data = dataFolderPath(m_problem);
    if (data.empty()) {
        return Descriptor();
    }
    // Whatever the path ends with, the data folder itself is opened by its
    // name in its parent: a link there is never followed. Its path always
    // holds a slash (it is "<home>/.Nuvora/").
    const std::string::size_type slash = data.rfind('/');
    const std::string parentPath = slash == 0 ? "/" : data.substr(0, slash);
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        m_problem = parentPath + ": " + std::strerror(errno);
        return Descriptor();
    }
    path = data + "/locks";
    const Descriptor dataFolder =
        openPrivateFolder(parent.get(), data.substr(slash + 1), data, Privacy::OwnerWrites, m_problem);
    return dataFolder.valid() ? openPrivateFolder(dataFolder.get(), "locks", path, Privacy::OwnerOnly, m_problem)
                              : Descriptor();
}
