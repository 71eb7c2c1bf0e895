#include "libs/base/arch/userhome.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace z2iveroded {
namespace arch {

namespace {

// The system's hint for a record of the user database is a first size
// only: a record may outgrow it (a long home folder, many fields), and the
// lookup then answers ERANGE. Beyond this bound a record is not a user's.
const std::size_t largestRecord = 1 << 20;
const std::size_t firstRecordWithoutHint = 1024;

}  // namespace

std::string userHomeFolder()
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : firstRecordWithoutHint);
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < largestRecord) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
            return std::string();
        }
        return found->pw_dir;
    }
}

}  // namespace arch
}  // namespace z2iveroded
