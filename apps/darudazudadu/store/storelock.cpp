#include "apps/darudazudadu/store/storelock.h"

#include "apps/darudazudadu/store/storenames.h"
#include "libs/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace z2iveroded {
namespace detail {

std::atomic<int (*)()> storeLockFails{nullptr};
std::atomic<void (*)(const char*)> storeStepDone{nullptr};

namespace {

// The characters that mkstemp and mkdtemp fill in.
constexpr std::size_t uniqueLength = 6;

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

}  // namespace

void logLockError(const char* method, const String& what, int error)
{
    log(LOG_ERROR, "StoreLock", method, what + ": " + std::strerror(error));
}

bool isTemporaryName(const std::string& name, const char* purpose)
{
    const std::string marker = std::string(".") + purpose + ".";
    if (name.size() <= marker.size() + uniqueLength) {
        return false;
    }
    const std::size_t unique = name.size() - uniqueLength;
    return std::all_of(name.begin() + static_cast<long>(unique), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }) &&
           name.compare(unique - marker.size(), marker.size(), marker) == 0;
}

bool isStoreName(const std::string& name)
{
    const std::size_t suffix = std::strlen(lockSuffix);
    if (isTemporaryName(name, downloadPurpose) || isTemporaryName(name, stagingPurpose) ||
        (name.size() >= suffix && name.compare(name.size() - suffix, suffix, lockSuffix) == 0)) {
        return true;
    }
    // The store's folders, in any case: the data folder may be on a file
    // system that takes "pkis" for "PKIs".
    const std::string folder = lowered(name);
    const auto startsWith = [&folder](const char* prefix) { return folder.rfind(lowered(prefix), 0) == 0; };
    return folder == lowered(certificateFolder) || startsWith(pluginDigestPrefix) ||
           startsWith(noTunnelDigestPrefix) || startsWith(hostCheckerDigestPrefix);
}

StoreLock::StoreLock(Descriptor file, const String& path) : m_file(std::move(file)), m_path(path) {}

StoreLock StoreLock::open(int folder, const std::string& name, const String& path, bool* made)
{
    // Without waiting on a FIFO that took the name.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = false;
    Descriptor file(::openat(folder, name.c_str(), flags));
    // Another client may remove the file between the two opens, or make it.
    for (int attempt = 0; made != nullptr && attempt < 8 && !file.valid() && errno == ENOENT; ++attempt) {
        file = Descriptor(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, 0600));
        created = file.valid();
        if (!file.valid() && errno == EEXIST) {
            file = Descriptor(::openat(folder, name.c_str(), flags));
        }
    }
    if (made != nullptr) {
        *made = created;
    }
    struct stat status;
    if (file.valid() && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        file.close();
        errno = EINVAL;
    }
    if (created) {
        storeStep("lock file made");
    }
    return file.valid() ? StoreLock(std::move(file), path) : StoreLock();
}

StoreLock::Outcome StoreLock::tryLock(Mode mode)
{
    int (*const fails)() = storeLockFails.load();
    int error = fails != nullptr ? fails() : 0;
    if (error == 0) {
        struct flock request = {};
        request.l_type = mode == Mode::Shared ? F_RDLCK : F_WRLCK;
        request.l_whence = SEEK_SET;
        // The whole file: l_start and l_len 0; l_pid must be 0.
        if (::fcntl(m_file.get(), F_OFD_SETLK, &request) == 0) {
            storeStep("locked");
            return Outcome::Locked;
        }
        error = errno;
    }
    if (error == EAGAIN || error == EACCES) {
        return Outcome::Held;
    }
    logLockError("lock", "Cannot lock " + m_path, error);
    return Outcome::Failed;
}

void StoreLock::unlock()
{
    struct flock request = {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    ::fcntl(m_file.get(), F_OFD_SETLK, &request);
}

bool StoreLock::pause(const StopToken& stop, unsigned attempt)
{
    return !stop.waitFor(std::min<std::uint64_t>(50, std::uint64_t(1) << std::min(attempt, 6u)));
}

void storeStep(const char* step)
{
    if (void (*const done)(const char*) = storeStepDone.load()) {
        done(step);
    }
}

}  // namespace detail
}  // namespace z2iveroded
