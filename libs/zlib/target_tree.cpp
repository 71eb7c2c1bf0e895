#include "libs/zlib/target_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace z2iveroded {
namespace zlib {
namespace detail {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

}  // namespace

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
    // The last component opened so that a link in its place fails the call
    // (ELOOP or ENOTDIR) rather than being followed.
    const Descriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        return false;
    }
    m_walk.reset(new FolderWalk(root.get()));
    return true;
}

bool TargetTree::makeFolders(const Parts& parts)
{
    return walkTo(parts, parts.size());
}

Descriptor TargetTree::createFile(const Parts& parts)
{
    if (!walkTo(parts, parts.size() - 1)) {
        return Descriptor();
    }
    const int parent = m_walk->folder();
    const char* name = parts.back().c_str();
    // unlinkat without AT_REMOVEDIR fails on a folder (EISDIR).
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
        return Descriptor();
    }
    Descriptor file(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (file.valid()) {
        add(m_path.empty() ? inTarget : m_path.back(), parts.back(), false, true);
    }
    return file;
}

bool TargetTree::walkTo(const Parts& parts, std::size_t count)
{
    if (!m_walk) {
        return false;
    }
    std::size_t common = 0;
    while (common < m_path.size() && common < count && m_records[m_path[common]].name == parts[common]) {
        ++common;
    }
    leaveTo(common);
    for (std::size_t i = common; i < count; ++i) {
        bool made = false;
        const bool entered = m_walk->enter(parts[i], FolderWalk::Enter::Making, &made);
        if (entered || made) {
            const Index folder = add(m_path.empty() ? inTarget : m_path.back(), parts[i], true, made);
            if (entered) {
                m_path.push_back(folder);
            }
        }
        if (!entered) {
            return false;
        }
    }
    return m_walk->folder() >= 0;
}

bool TargetTree::walkTo(Index folder)
{
    std::vector<Index> chain;
    for (Index at = folder; at != inTarget; at = m_records[at].parent) {
        chain.push_back(at);
    }
    std::reverse(chain.begin(), chain.end());
    const auto differ = std::mismatch(m_path.begin(), m_path.end(), chain.begin(), chain.end());
    leaveTo(static_cast<std::size_t>(differ.first - m_path.begin()));
    for (auto at = differ.second; at != chain.end(); ++at) {
        if (!m_walk->enter(m_records[*at].name)) {
            return false;
        }
        m_path.push_back(*at);
    }
    return m_walk->folder() >= 0;
}

void TargetTree::leaveTo(std::size_t count)
{
    while (m_path.size() > count) {
        m_walk->leave();
        m_path.pop_back();
    }
}

TargetTree::Index TargetTree::add(Index parent, const std::string& name, bool folder, bool created)
{
    m_records.push_back({parent, name, folder, created});
    return static_cast<Index>(m_records.size() - 1);
}

void TargetTree::removeCreated()
{
    for (Index at = static_cast<Index>(m_records.size()); m_walk && at-- > 0;) {
        const Record& record = m_records[at];
        if (record.created && walkTo(record.parent)) {
            ::unlinkat(m_walk->folder(), record.name.c_str(), record.folder ? AT_REMOVEDIR : 0);
        }
    }
    m_walk.reset();
    for (auto made = m_madeByOpen.rbegin(); made != m_madeByOpen.rend(); ++made) {
        ::rmdir(made->c_str());
    }
}

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
