#include "apps/darudazudadu/gui/instancelock.h"

#include "libs/base/file.h"
#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using z2iveroded::Descriptor;
using z2iveroded::LockFile;

// What a folder on the way must be besides the user's.
enum class Privacy {
    // Writable by its owner alone: the data folder, which the client may
    // have made before with another mode, and whose entries others must not
    // replace.
    OwnerWrites,
    // Of mode 0700: the lock's own folders.
    OwnerOnly,
};

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned int>(mode & 07777));
    return text;
}

// The folder name of the one open as parent (path names it), opened
// without following a link and made 0700 where it is missing, when it is a
// folder of this user as privacy asks; invalid otherwise, with why in
// problem.
Descriptor openPrivateFolder(int parent, const std::string& name, const std::string& path, Privacy privacy,
                             std::string& problem)
{
    bool made = false;
    Descriptor folder = z2iveroded::FolderWalk::openStep(parent, name, z2iveroded::FolderWalk::Enter::Making, &made);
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
    const mode_t mode = ::fstat(folder.get(), &status) == 0 ? status.st_mode & 07777 : 0;
    if (mode == 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (status.st_uid != ::geteuid()) {
        problem = path + " belongs to another user";
    } else if (made && ::fchmod(folder.get(), 0700) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (!made && privacy == Privacy::OwnerOnly && mode != 0700) {
        problem = path + " has mode " + modeText(mode) + ", not 0700";
    } else if (!made && privacy == Privacy::OwnerWrites && (mode & 022) != 0) {
        problem = path + " has mode " + modeText(mode) + ", writable by others";
    } else {
        return folder;
    }
    return Descriptor();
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

// The machine's node name; empty, with why in problem, when it names no
// folder.
std::string nodeName(std::string& problem)
{
    struct utsname names;
    if (::uname(&names) != 0) {
        problem = std::string("no node name: ") + std::strerror(errno);
        return std::string();
    }
    const std::string node = names.nodename;
    if (node.empty() || node == "." || node == ".." || node.find('/') != std::string::npos) {
        problem = "the node name '" + node + "' names no folder";
        return std::string();
    }
    return node;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& name)
{
    m_folder = openFolder();
    if (!m_folder.valid()) {
        return;
    }
    m_path += "/" + name;
    m_lock = LockFile(m_folder.get(), name, z2iveroded::copy(m_path.c_str()));
    switch (m_lock.lock(LockFile::Mode::Exclusive, LockFile::Missing::Make)) {
    case LockFile::Outcome::Locked:
        break;
    case LockFile::Outcome::Held:
        m_heldByAnother = true;
        break;
    default:
        m_problem = m_lock.failure();
        break;
    }
}

InstanceLock::~InstanceLock()
{
    m_lock.removeName();
}

Descriptor InstanceLock::openFolder()
{
    const std::string data = dataFolderPath(m_problem);
    const std::string node = data.empty() ? std::string() : nodeName(m_problem);
    if (node.empty()) {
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
    const std::string locks = data + "/locks";
    const std::string own = locks + "/" + node;
    const Descriptor dataFolder =
        openPrivateFolder(parent.get(), data.substr(slash + 1), data, Privacy::OwnerWrites, m_problem);
    const Descriptor locksFolder =
        dataFolder.valid() ? openPrivateFolder(dataFolder.get(), "locks", locks, Privacy::OwnerOnly, m_problem)
                           : Descriptor();
    Descriptor folder = locksFolder.valid()
                            ? openPrivateFolder(locksFolder.get(), node, own, Privacy::OwnerOnly, m_problem)
                            : Descriptor();
    if (folder.valid()) {
        m_path = own;
    }
    return folder;
}
