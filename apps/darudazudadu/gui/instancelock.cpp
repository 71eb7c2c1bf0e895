#include "apps/darudazudadu/gui/instancelock.h"

#include "libs/base/fileidentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only a client that lets the lock go between our open and our lock sends
// us round again.
const int lockAttempts = 10;

// The folder, opened without following a link, when it is a folder of this
// user of mode 0700 (given that mode first when this process made it); -1
// otherwise, with why in problem. Its descriptor is what the lock uses from
// then on, so nobody can swap the folder under it.
int openPrivateFolder(const std::string& path, bool made, std::string& problem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat what;
        const bool there = ::lstat(path.c_str(), &what) == 0;
        problem = there && S_ISLNK(what.st_mode) ? path + " is a link"
                  : there && !S_ISDIR(what.st_mode) ? path + " is not a folder"
                                                   : path + ": " + std::strerror(error);
        return -1;
    }
    struct stat folder;
    if (::fstat(fd, &folder) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (folder.st_uid != ::geteuid()) {
        problem = path + " belongs to another user";
    } else if (made && ::fchmod(fd, 0700) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (!made && (folder.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(folder.st_mode & 07777));
        problem = path + " has mode " + mode + ", not 0700";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& name, const std::string& shared) : m_name(name)
{
    m_folder = openFolder(shared);
    if (m_folder >= 0) {
        lock();
    }
}

InstanceLock::~InstanceLock()
{
    if (m_file >= 0) {
        // Removed while still held: a client that opened it meanwhile finds
        // that its file has no name any more, and takes the lock anew.
        ::unlinkat(m_folder, m_name.c_str(), 0);
        ::close(m_file);
    }
    if (m_folder >= 0) {
        ::close(m_folder);
    }
}

int InstanceLock::openFolder(const std::string& shared)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::string unused;
        const int fd = runtime[0] == '/' ? openPrivateFolder(runtime, false, unused) : -1;
        if (fd >= 0) {
            m_path = std::string(runtime) + "/" + m_name;
            return fd;
        }
    }
    const std::string folder = shared + "/darudazudadu-" + std::to_string(::geteuid());
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        m_problem = folder + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = openPrivateFolder(folder, made, m_problem);
    if (fd >= 0) {
        m_path = folder + "/" + m_name;
    }
    return fd;
}

void InstanceLock::lock()
{
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        const int fd = ::openat(m_folder, m_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_problem = m_path + ": " + std::strerror(errno);
            return;
        }
        // A record lock: the system lets it go with the process, however
        // that ends, and a child of a fork does not inherit it.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) != 0) {
            const int error = errno;
            ::close(fd);
            m_heldByAnother = error == EACCES || error == EAGAIN;
            if (!m_heldByAnother) {
                m_problem = m_path + ": " + std::strerror(error);
            }
            return;
        }
        if (z2iveroded::isEntry(fd, m_folder, m_name.c_str())) {
            m_file = fd;
            return;
        }
        ::close(fd);
    }
    m_problem = m_path + " keeps changing";
}
