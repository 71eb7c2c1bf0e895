// A shared object that leaves a mark when it is loaded: a line in the file
// that Z2_MODULE_MARK names. A program that took "--gtk-module=<this
// file>" for an option of its toolkit would load it into itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoaded()
{
    const char* mark = std::getenv("Z2_MODULE_MARK");
    if (mark == nullptr) {
        return;
    }
    const int file = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file >= 0) {
        static const char line[] = "loaded\n";
        static_cast<void>(!::write(file, line, sizeof line - 1));
        ::close(file);
    }
}

}  // namespace
