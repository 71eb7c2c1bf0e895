#include "libs/base/arch/machineid.h"

#include "libs/base/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace z2iveroded {
namespace arch {

namespace {

constexpr std::size_t digits = 32;

// systemd's, then the one D-Bus makes where there is no systemd.
const char* const identityFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::optional<std::string> identityIn(const char* path)
{
    // A link may lead to a FIFO or a device: never waited on, never taken
    // as a terminal, and read only when it is a regular file.
    const Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // One byte more than the form: a longer file holds no identity.
    char bytes[digits + 2];
    std::size_t length = 0;
    while (length < sizeof bytes) {
        const ssize_t got = ::read(file.get(), bytes + length, sizeof bytes - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    const char* const begin = bytes;
    const char* const end = bytes + digits;
    if (length != digits + 1 || *end != '\n' || !std::all_of(begin, end, isLowerHex) ||
        std::all_of(begin, end, [](char c) { return c == '0'; })) {
        return std::nullopt;
    }
    return std::string(bytes, digits);
}

}  // namespace

std::optional<std::string> machineIdentity()
{
    for (const char* path : identityFiles) {
        if (std::optional<std::string> identity = identityIn(path)) {
            return identity;
        }
    }
    return std::nullopt;
}

}  // namespace arch
}  // namespace z2iveroded
