// Unpacks fuzzed bytes as a zip archive into a fresh folder and checks what
// came out: below the folder only folders and regular files, none open to
// other users, no more files or bytes than the bounds allow, nothing at all
// after a failure, and nothing new beside the folder. The folder is removed
// after each input.
//
// The seeds are the hostile archives of the unpacking tests: running
// zlib_tests with Z2_ZIP_CORPUS set to a folder writes them there.
#include "libs/zlib/zip_wrapper.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t filesLimit = 10000;
constexpr std::uintmax_t bytesLimit = 1ull << 30;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The run's own temporary folder, made on first use and removed at exit. It
// holds the archive and the target folder, and nothing else.
const fs::path& runFolder()
{
    // Never destroyed: the exit handler below still uses it.
    static const fs::path* const folder = [] {
        std::string pattern = (fs::temp_directory_path() / "zip_fuzz.XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        return new fs::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
    }) == 0;
    check(removedAtExit);
    return *folder;
}

// Walks the target without following links and checks each entry.
void checkTarget(const fs::path& target)
{
    std::uintmax_t files = 0;
    std::uintmax_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::end(it); ++it) {
        struct stat status {};
        check(::lstat(it->path().c_str(), &status) == 0);
        check(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode));
        check((status.st_mode & 077) == 0);
        if (S_ISREG(status.st_mode)) {
            ++files;
            bytes += static_cast<std::uintmax_t>(status.st_size);
        }
    }
    check(files <= filesLimit && bytes <= bytesLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& folder = runFolder();
    const fs::path archive = folder / "archive.zip";
    const fs::path target = folder / "target";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const bool unpacked =
        z2iveroded::zlib::Zip::unzip(z2iveroded::copy(archive.c_str()), z2iveroded::copy(target.c_str()));

    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        check(entry.path() == archive || entry.path() == target);
    }
    if (unpacked) {
        if (fs::exists(fs::symlink_status(target))) {
            checkTarget(target);
        }
    } else {
        check(!fs::exists(fs::symlink_status(target)));
    }
    fs::remove_all(target);
    return 0;
}
