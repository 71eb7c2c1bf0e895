#include "libs/base/check.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace z2iveroded {

namespace {

const char* baseNameOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Straight to the descriptor, the whole line in one call where the system
// allows, so that it is not interleaved with other output; stdio is left
// alone, since its state may be what broke.
void writeToStandardError(const char* line, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, line, length);
        if (written <= 0) {
            return;
        }
        line += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void stopOnFailedCheck(const char* text, const char* function, const char* file, int line)
{
    char message[512];
    const int length = std::snprintf(message, sizeof message, "Assertion failed: %s (%s, %s:%d)\n", text,
                                     function, baseNameOf(file), line);
    if (length > 0) {
        // A line cut to the buffer still ends with its line feed.
        std::size_t size = static_cast<std::size_t>(length);
        if (size >= sizeof message) {
            size = sizeof message - 1;
            message[size - 1] = '\n';
        }
        writeToStandardError(message, size);
    }
    std::abort();
}

}  // namespace z2iveroded
