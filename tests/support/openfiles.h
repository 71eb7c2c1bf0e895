// What a process has open, as /proc shows it: each descriptor as the path
// it leads to, and those that an open file description lock is held on
// (the "lock:" lines of the descriptor's fdinfo). Header-only.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace z2test {

struct OpenFiles {
    std::vector<std::string> all;
    std::vector<std::string> locked;
};

// Nothing for a process that is gone.
inline OpenFiles openFilesOf(pid_t pid)
{
    OpenFiles files;
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", gone)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        files.all.push_back(target);
        std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("lock:", 0) == 0) {
                files.locked.push_back(target);
                break;
            }
        }
    }
    return files;
}

inline bool holds(const std::vector<std::string>& files, const std::string& path)
{
    return std::find(files.begin(), files.end(), path) != files.end();
}

}  // namespace z2test
