#include "tests/support/folders/removefolder.h"

#include <filesystem>

namespace z2test {
namespace {

// Gives back the permissions a test may have taken away from the
// directories of a tree (never through a link), so that it can be removed.
void grantAccess(const std::filesystem::path& dir)
{
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (std::filesystem::directory_iterator it(dir, ignored), end; it != end; it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            grantAccess(it->path());
        }
    }
}

}  // namespace

void removeFolder(const std::string& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        grantAccess(path);
    }
    std::filesystem::remove_all(path, ignored);
}

}  // namespace z2test
