#include "libs/base/arch/userhome.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace z2iveroded {
namespace arch {

std::string userHomeFolder()
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::string();
    }
    return found->pw_dir;
}

}  // namespace arch
}  // namespace z2iveroded
