#include "libs/base/placefile.h"

#include "libs/base/descriptor.h"
#include "libs/base/file.h"
#include "libs/base/folderwalk.h"
#include "libs/base/lockfile.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace z2iveroded {

namespace {

const char savingMark[] = ".saving.";
constexpr std::size_t uniqueLength = 6;
// Names are drawn at random: so many taken in a row is a folder gone wrong.
constexpr int attempts = 16;
// The result of a way of making the temporary that does not serve here:
// the other way is taken.
constexpr int otherWay = -1;

// Where the file goes: its folder as a path and its name there.
struct Place {
    std::string folder;
    std::string name;

    String pathOf(const std::string& entry) const { return copy((folder + "/" + entry).c_str()); }
};

Place placeOf(const String& path)
{
    const std::string text(path.array(), path.length());
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return {".", text};
    }
    return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

bool isSavingName(const std::string& entry, const std::string& name)
{
    const std::string prefix = name + savingMark;
    return entry.size() == prefix.size() + uniqueLength && entry.compare(0, prefix.size(), prefix) == 0;
}

// name + ".saving." and six characters drawn at random.
std::string savingName(const std::string& name)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char drawn[uniqueLength] = {};
    RAND_bytes(drawn, sizeof drawn);
    std::string unique = name + savingMark;
    for (const unsigned char byte : drawn) {
        unique += characters[byte % (sizeof characters - 1)];
    }
    return unique;
}

// Removes the temporaries of the name's saves that were killed: those
// whose lock no save holds.
void removeKilledSaves(int folder, const Place& place)
{
    for (const std::string& entry : FolderWalk(folder).names()) {
        if (isSavingName(entry, place.name)) {
            LockFile leftover(folder, entry, place.pathOf(entry));
            if (leftover.lock(LockFile::Mode::Exclusive) == LockFile::Outcome::Locked) {
                leftover.removeName();
            }
        }
    }
}

// Gives the file its mode, then the content, and waits until the content
// is on its storage: 0, or the errno of the step that failed.
int fill(int file, const void* data, std::size_t size)
{
    int error = File::setWrittenFileMode(file);
    if (error == 0) {
        error = writeAll(file, data, size);
    }
    if (error == 0 && ::fsync(file) != 0) {
        error = errno;
    }
    return error;
}

// The temporary beside the file: under a saving name, held under its
// exclusive lock unless the file system has no locks, holding the content.
struct Temporary {
    std::string name;
    LockFile lock;
};

// Removes the temporary that a save made and could not put in place.
void removeTemporary(int folder, Temporary& temporary)
{
    if (!temporary.lock.removeName()) {
        ::unlinkat(folder, temporary.name.c_str(), 0);
    }
}

// Holds the file just given the saving name under its exclusive lock, as
// made. False when another save's removal took the name before the lock
// (made is then empty). A file system without locks (after LockFile's
// ERROR line) leaves it unlocked and open: the save goes on all the same.
bool holdTemporary(int folder, const Place& place, const std::string& name, Descriptor file,
                   std::optional<Temporary>& made)
{
    made.emplace(Temporary{name, LockFile(folder, name, place.pathOf(name), std::move(file))});
    const LockFile::Outcome outcome = made->lock.lock(LockFile::Mode::Exclusive);
    if (outcome == LockFile::Outcome::Gone || outcome == LockFile::Outcome::Held) {
        made.reset();
        return false;
    }
    return true;
}

// The content in a file without a name, given a saving name and locked
// once whole. otherWay where the file system (NFS) or the system cannot.
Placement unnamedTemporary(int folder, const Place& place, const void* data, std::size_t size,
                           std::optional<Temporary>& made)
{
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, File::ms_writtenFileMode));
    if (!file.valid()) {
        // EOPNOTSUPP: a file system without it; EISDIR or EINVAL: a kernel.
        return {errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? otherWay : errno, false};
    }
    if (const int error = fill(file.get(), data, size)) {
        return {error, true};
    }
    // Linked by its name in /proc: a link by the descriptor itself
    // (AT_EMPTY_PATH) takes a capability.
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string name = savingName(place.name);
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return {otherWay, false};
        }
        // A file once linked cannot be linked again: when the name was taken
        // before the lock, the other way.
        if (!holdTemporary(folder, place, name, std::move(file), made)) {
            return {otherWay, false};
        }
        return {0, true};
    }
    return {EEXIST, false};
}

// The content in a new file under a saving name, locked before its first
// byte.
Placement namedTemporary(int folder, const Place& place, const void* data, std::size_t size,
                         std::optional<Temporary>& made)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string name = savingName(place.name);
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        Descriptor file(::openat(folder, name.c_str(), flags, File::ms_writtenFileMode));
        if (!file.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return {errno, false};
        }
        if (!holdTemporary(folder, place, name, std::move(file), made)) {
            continue;
        }
        if (const int error = fill(made->lock.descriptor(), data, size)) {
            removeTemporary(folder, *made);
            return {error, true};
        }
        return {0, true};
    }
    return {EEXIST, false};
}

}  // namespace

Placement placeFile(const String& path, const void* data, std::size_t size)
{
    const Place place = placeOf(path);
    if (place.name.empty() || place.name == "." || place.name == "..") {
        return {EISDIR, false};
    }
    const Descriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return {errno, false};
    }
    removeKilledSaves(folder.get(), place);
    std::optional<Temporary> temporary;
    Placement placement = unnamedTemporary(folder.get(), place, data, size, temporary);
    if (placement.error == otherWay) {
        placement = namedTemporary(folder.get(), place, data, size, temporary);
    }
    if (placement.error != 0) {
        return placement;
    }
    if (::renameat(folder.get(), temporary->name.c_str(), folder.get(), place.name.c_str()) != 0) {
        placement.error = errno;
        removeTemporary(folder.get(), *temporary);
    }
    return placement;
}

}  // namespace z2iveroded
