#include "libs/base/arch/reopen.h"

#include "libs/base/fileidentity.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

namespace z2iveroded {
namespace arch {

namespace {

// The file through its entry in /proc; invalid, errno saying why, where
// /proc is not mounted.
Descriptor openThroughProc(int file)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    return Descriptor(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
}

// The name, without following a link and without waiting; the descriptor
// then blocks as any other (a regular file's reads ignore it anyway).
Descriptor openByName(int folder, const char* name)
{
    Descriptor opened(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (opened.valid()) {
        const int flags = ::fcntl(opened.get(), F_GETFL);
        if (flags == -1 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            opened.close();
        }
    }
    return opened;
}

}  // namespace

Descriptor reopenForReading(int file, int folder, const char* name)
{
    const std::optional<FileIdentity> original = identityOf(file);
    if (!original) {
        return Descriptor();
    }
    Descriptor reading = openThroughProc(file);
    if (!reading.valid()) {
        reading = openByName(folder, name);
    }
    if (reading.valid() && !(identityOf(reading.get()) == original)) {
        reading.close();
        errno = ESTALE;
    }
    return reading;
}

}  // namespace arch
}  // namespace z2iveroded
