#include "libs/zlib/target_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace z2iveroded {
namespace zlib {
namespace detail {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// A folder opened so that a link in its place fails the call (ELOOP or
// ENOTDIR) rather than being followed.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Descriptor::~Descriptor()
{
    close();
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool Descriptor::close()
{
    // close is not retried on EINTR: on Linux the descriptor is gone then.
    return m_fd < 0 || ::close(release()) == 0;
}

TargetTree::~TargetTree()
{
    if (!m_kept) {
        removeCreated();
    }
}

bool TargetTree::open(const std::string& path)
{
    std::string target = path;
    // A trailing slash would make open resolve a link in the last place.
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    if (target.empty()) {
        return false;
    }
    // Failures to make a prefix are left to the open below to report.
    for (std::string::size_type end = target.find('/', 1);; end = target.find('/', end + 1)) {
        const std::string prefix = target.substr(0, end);
        if (::mkdir(prefix.c_str(), folderMode) == 0) {
            m_madeByOpen.push_back(prefix);
        }
        if (end == std::string::npos) {
            break;
        }
    }
    m_root = Descriptor(::open(target.c_str(), folderFlags));
    return m_root.valid();
}

bool TargetTree::makeFolders(const Parts& parts)
{
    return folder(parts, parts.size(), true).valid();
}

Descriptor TargetTree::createFile(const Parts& parts)
{
    const Descriptor parent = folder(parts, parts.size() - 1, true);
    if (!parent.valid()) {
        return Descriptor();
    }
    const char* name = parts.back().c_str();
    // unlinkat without AT_REMOVEDIR fails on a folder (EISDIR).
    if (::unlinkat(parent.get(), name, 0) != 0 && errno != ENOENT) {
        return Descriptor();
    }
    Descriptor file(::openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (file.valid()) {
        m_created.push_back({parts, false});
    }
    return file;
}

Descriptor TargetTree::folder(const Parts& parts, std::size_t count, bool create)
{
    Descriptor current(m_root.valid() ? ::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0) : -1);
    for (std::size_t i = 0; i < count && current.valid(); ++i) {
        const char* name = parts[i].c_str();
        if (create) {
            if (::mkdirat(current.get(), name, folderMode) == 0) {
                m_created.push_back({Parts(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1), true});
            } else if (errno != EEXIST) {
                return Descriptor();
            }
        }
        current = Descriptor(::openat(current.get(), name, folderFlags));
    }
    return current;
}

void TargetTree::removeCreated()
{
    for (auto created = m_created.rbegin(); created != m_created.rend(); ++created) {
        const Descriptor parent = folder(created->parts, created->parts.size() - 1, false);
        if (parent.valid()) {
            ::unlinkat(parent.get(), created->parts.back().c_str(), created->folder ? AT_REMOVEDIR : 0);
        }
    }
    m_root.close();
    for (auto made = m_madeByOpen.rbegin(); made != m_madeByOpen.rend(); ++made) {
        ::rmdir(made->c_str());
    }
}

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
