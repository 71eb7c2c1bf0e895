/*
 * Makes a file under a random name beside its destination and hands it back only once its
 * exclusive lock has been tried, so that a sweep can tell a working maker's file from a leftover.
 * Both ways of making one, creating it by name or linking an unnamed file, draw names until one is
 * free and then pass through the same locking step. The sweep takes that same lock before it
 * removes a name. The shape of a name is built in one place and recognised in another, and the two
 * must agree.
 */
#include "libs/base/heldfile.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace z2iveroded {

namespace {

// Names are drawn at random: so many taken in a row is a folder gone wrong.
constexpr int attempts = 16;

// The prefix and six letters or digits drawn at random.
std::string drawnName(const std::string& prefix)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char drawn[HeldFile::uniqueLength] = {};
    RAND_bytes(drawn, sizeof drawn);
    std::string name = prefix;
    for (const unsigned char byte : drawn) {
        // The array's size counts its closing zero, hence the minus 1: the index runs from 0 to
        // 61, and a byte of 200 gives 14, the letter O.
        name += characters[byte % (sizeof characters - 1)];
    }
    return name;
}

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

String Place::pathOf(const std::string& entry) const
{
    return copy((folder + "/" + entry).c_str());
}

Place Place::of(const String& path)
{
    const std::string text(path.array(), path.length());
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return {".", text};
    }
    // "/a" gives "/" and "a", since cutting at slash 0 would leave an empty folder; "a/b/c" gives
    // "a/b" and "c".
    return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

std::string HeldFile::prefix(const std::string& name, const char* purpose, long nameMax)
{
    const std::string suffix = std::string(".") + purpose + ".";
    // With nameMax 255 and the purpose "save", the suffix takes 6 bytes and the drawn part 6,
    // which leaves 243 for the name.
    const long room = nameMax - static_cast<long>(suffix.size() + uniqueLength);
    std::string kept = name;
    if (room >= 0 && kept.size() > static_cast<std::size_t>(room)) {
        kept.resize(static_cast<std::size_t>(room));
        // Not in the middle of a UTF-8 character.
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) {
            kept.pop_back();
        }
        // The lead byte goes even when its character was whole: a cut just after C3 A9 drops both
        // bytes.
        if (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0xC0) {
            kept.pop_back();
        }
    }
    return kept + suffix;
}

long HeldFile::nameMax(int folder)
{
    // The result is -1 both on failure and when the folder states no limit; NAME_MAX stands in for
    // either.
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    return longest > 0 ? longest : NAME_MAX;
}

bool HeldFile::isTemporary(const std::string& entry, const std::string& prefix)
{
    if (entry.size() != prefix.size() + uniqueLength || entry.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (!isLetterOrDigit(entry[i])) {
            return false;
        }
    }
    return true;
}

bool HeldFile::hold(int folder, const Place& place, const std::string& name, Descriptor file, HeldFile& made)
{
    LockFile lock(folder, name, place.pathOf(name), std::move(file));
    const LockFile::Outcome outcome = lock.lock(LockFile::Mode::Exclusive);
    if (outcome == LockFile::Outcome::Gone || outcome == LockFile::Outcome::Held) {
        // A remover took it first, and removes it.
        return false;
    }
    // Locked, or Failed: then kept without its lock.
    made = HeldFile(name, std::move(lock));
    return true;
}

HeldFile::HeldFile(int folder, const Place& place, const std::string& prefix, unsigned int mode)
{
    // Reported when every attempt loses its name to a remover, where no open has failed.
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string name = drawnName(prefix);
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        Descriptor file(::openat(folder, name.c_str(), flags, mode));
        if (!file.valid()) {
            error = errno;
            if (error == EEXIST) {
                continue;
            }
            break;
        }
        if (hold(folder, place, name, std::move(file), *this)) {
            return;
        }
    }
    errno = error;
}

HeldFile HeldFile::link(int folder, const Place& place, const std::string& prefix, Descriptor unnamed)
{
    // Linked by its name in /proc: a link by the descriptor itself
    // (AT_EMPTY_PATH) takes a capability.
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    HeldFile made;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string name = drawnName(prefix);
        // The /proc entry is itself a symbolic link, so it must be followed to reach the open
        // file.
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return made;
        }
        // The descriptor is given away here, so a lost name ends the call instead of drawing
        // another.
        hold(folder, place, name, std::move(unnamed), made);
        return made;
    }
    return made;
}

LockFile::Outcome removeUnheldFile(int folder, const std::string& entry, const String& path, bool& removed)
{
    LockFile leftover(folder, entry, path);
    const LockFile::Outcome outcome = leftover.lockFound(LockFile::Mode::Exclusive);
    // The name is removed only under the lock; removed can be false even when the outcome is
    // Locked.
    removed = outcome == LockFile::Outcome::Locked && leftover.removeName();
    return outcome;
}

}  // namespace z2iveroded
