#include "libs/zlib/target_tree.h"

#include "libs/base/folderwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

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
    m_root = Descriptor(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return m_root.valid();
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
    const int parent = folder();
    const char* name = parts.back().c_str();
    // unlinkat without AT_REMOVEDIR fails on a folder (EISDIR).
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
        return Descriptor();
    }
    Descriptor file(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (file.valid()) {
        record(here(), parts.back(), false, true);
    }
    return file;
}

std::size_t TargetTree::KeyHash::operator()(const Key& key) const
{
    return std::hash<std::string_view>()(key.name) * 31 + key.parent;
}

bool TargetTree::walkTo(const Parts& parts, std::size_t count)
{
    if (!m_root.valid()) {
        return false;
    }
    // The recorded folders along the parts: those of the walk's own path
    // first, compared by name, then the index's.
    m_chain.clear();
    while (m_chain.size() < m_path.size() && m_chain.size() < count &&
           m_records[m_path[m_chain.size()]].name == parts[m_chain.size()]) {
        m_chain.push_back(m_path[m_chain.size()]);
    }
    while (m_chain.size() < count) {
        const auto found = m_index.find({m_chain.empty() ? inTarget : m_chain.back(), parts[m_chain.size()]});
        if (found == m_index.end() || !m_records[found->second].folder) {
            break;
        }
        m_chain.push_back(found->second);
    }
    if (!reach(m_chain)) {
        return false;
    }
    // The folders below are not recorded: each is made or found, and
    // entered, in a step of its own.
    for (std::size_t i = m_path.size(); i < count; ++i) {
        bool made = false;
        Descriptor entered = FolderWalk::openStep(folder(), parts[i], FolderWalk::Enter::Making, &made);
        if (!entered.valid() && !made) {
            return false;
        }
        const Index at = record(here(), parts[i], true, made);
        if (!entered.valid()) {
            return false;
        }
        m_path.push_back(at);
        m_current = std::move(entered);
    }
    return true;
}

bool TargetTree::reach(const std::vector<Index>& chain)
{
    const auto differ = std::mismatch(m_path.begin(), m_path.end(), chain.begin(), chain.end());
    if (differ.first == m_path.end() && differ.second == chain.end()) {
        return true;
    }
    if (chain.empty()) {
        m_current.close();
        m_path.clear();
        return true;
    }
    // From the walk's folder when the chain goes on below it, else from the
    // target.
    const bool below = differ.first == m_path.end();
    auto from = below ? differ.second : chain.begin();
    m_joined.clear();
    for (; from != chain.end(); ++from) {
        m_joined += m_records[*from].name;
        m_joined += '/';
    }
    m_joined.pop_back();
    Descriptor reached = FolderWalk::openPath(below ? folder() : m_root.get(), m_joined);
    if (!reached.valid()) {
        return false;
    }
    m_current = std::move(reached);
    m_path = chain;
    return true;
}

TargetTree::Index TargetTree::record(Index parent, const std::string& name, bool isFolder, bool created)
{
    const auto found = m_index.find({parent, name});
    if (found != m_index.end()) {
        m_records[found->second].created = m_records[found->second].created || created;
        return found->second;
    }
    m_records.push_back({parent, name, isFolder, created});
    const auto at = static_cast<Index>(m_records.size() - 1);
    m_index.emplace(Key{parent, m_records.back().name}, at);
    return at;
}

void TargetTree::removeCreated()
{
    for (Index at = static_cast<Index>(m_records.size()); m_root.valid() && at-- > 0;) {
        const Record& record = m_records[at];
        if (!record.created) {
            continue;
        }
        if (record.parent != here()) {
            m_chain.clear();
            for (Index up = record.parent; up != inTarget; up = m_records[up].parent) {
                m_chain.push_back(up);
            }
            std::reverse(m_chain.begin(), m_chain.end());
            if (!reach(m_chain)) {
                continue;
            }
        }
        ::unlinkat(folder(), record.name.c_str(), record.folder ? AT_REMOVEDIR : 0);
    }
    m_current.close();
    m_root.close();
    for (auto made = m_madeByOpen.rbegin(); made != m_madeByOpen.rend(); ++made) {
        ::rmdir(made->c_str());
    }
}

}  // namespace detail
}  // namespace zlib
}  // namespace z2iveroded
