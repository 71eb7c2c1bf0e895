// File::copy against the cp program, the recursive file listing against
// std::filesystem::recursive_directory_iterator, and File's open and close
// of a 1 KiB file for reading against open(2) and close(2), on the same
// files. The files live in one temporary directory made on first use and
// removed at exit.
#include "bench/bench_pair.h"

#include "libs/base/file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Times File against a system counterpart in three pairs that share their input. The helpers
// sourceFile, tree and smallFile build a path under scratch() from their size argument and write
// the data only if that path does not exist yet. Both sides of a pair therefore read the same
// data, and making it stays ahead of the timed loops. The two copy benchmarks write to targets of
// their own, so neither touches the other's result. The pairs are registered by the initializer of
// a constant at the end.
extern char** environ;

namespace {

using z2iveroded::File;
using z2iveroded::List;
using z2iveroded::String;

// Owns the temporary directory: the constructor makes it and the destructor removes it with all
// its content. Copying is deleted because a second owner would remove the directory while the
// first still used it.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "z2bench-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so the string must be writable
        // and m_path may take it only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~Scratch()
    {
        // With an error code remove_all reports a failed removal there instead of throwing, which
        // would end the program from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

const Scratch& scratch()
{
    // Built by the first call and destroyed at normal exit, so a run that needs no files makes no
    // directory.
    static Scratch instance;
    return instance;
}

// A file of the given number of MiB, made once.
std::string sourceFile(long mebibytes)
{
    const std::string path = scratch().path() + "/source-" + std::to_string(mebibytes);
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            // A byte pattern that repeats every 256 bytes, so the file holds real data blocks and
            // not only zeros: it begins 7, 38, 69.
            block[i] = static_cast<char>(i * 31 + 7);
        }
        for (long i = 0; i < mebibytes; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    return path;
}

// A tree of the given number of files, 100 per directory, made once.
std::string tree(long files)
{
    const std::string root = scratch().path() + "/tree-" + std::to_string(files);
    if (!std::filesystem::exists(root)) {
        for (long i = 0; i < files; ++i) {
            // File 1234 becomes d12/e1/f1234. As i / 1000 is the same for all files of one
            // hundred, each d directory has a single e directory, and 10000 files make 100 of
            // each.
            const std::string dir = root + "/d" + std::to_string(i / 100) + "/e" + std::to_string(i / 1000);
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/f" + std::to_string(i));
        }
    }
    return root;
}

void fileCopy(benchmark::State& state)
{
    const String source = z2iveroded::copy(sourceFile(state.range(0)).c_str());
    const String target = z2iveroded::copy((scratch().path() + "/ours").c_str());
    // The first pass creates the target; later ones find it already there, as cp does with its
    // own.
    for (auto _ : state) {
        File::copy(source, target);
    }
    // The argument counts MiB, and the shift by 20 turns it into bytes: 100 becomes 104857600.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

void cpCopy(benchmark::State& state)
{
    std::string source = sourceFile(state.range(0));
    std::string target = scratch().path() + "/peer";
    char cp[] = "cp";
    // posix_spawnp takes an array of char* closed by a null pointer. The entries point into source
    // and target, which must stay alive and unchanged while the loop runs.
    char* argv[] = {cp, source.data(), target.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The order matters: waitpid runs only once a child was started, and reaps it so that no
        // zombies pile up. A nonzero status covers both a failing exit code and death by a signal.
        if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}

// A file of the given number of bytes, made once.
std::string smallFile(long bytes)
{
    const std::string path = scratch().path() + "/small-" + std::to_string(bytes);
    if (!std::filesystem::exists(path)) {
        std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(bytes), 's');
    }
    return path;
}

void fileOpenClose(benchmark::State& state)
{
    const String path = z2iveroded::copy(smallFile(state.range(0)).c_str());
    for (auto _ : state) {
        // The object is made anew in each pass, so its construction and destruction are timed
        // along with open and close.
        File file;
        if (!file.open(path, File::READ)) {
            state.SkipWithError("open failed");
            break;
        }
        file.close();
    }
}

void systemOpenClose(benchmark::State& state)
{
    const std::string path = smallFile(state.range(0));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        ::close(fd);
    }
}

void recursiveFilesList(benchmark::State& state)
{
    const String root = z2iveroded::copy(tree(state.range(0)).c_str());
    for (auto _ : state) {
        // A fresh list per pass keeps the entries from adding up; filling and freeing it are part
        // of the time.
        List<String> list;
        File::getRecursiveFilesList(root, list, String());
        benchmark::DoNotOptimize(list.size());
    }
}

void recursiveDirectoryIterator(benchmark::State& state)
{
    const std::filesystem::path root = tree(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> list;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // Directories are visited but not listed, so a tree of 10000 files gives 10000
            // entries, stored relative to the root as in d12/e1/f1234.
            if (!entry.is_directory()) {
                list.push_back(entry.path().lexically_relative(root).string());
            }
        }
        benchmark::DoNotOptimize(list.size());
    }
}

// The number in braces reaches each function as state.range(0), and its unit differs by row: MiB
// to copy, bytes in the small file, files in the tree.
const int registered = [] {
    bench::registerPair("File copy (MiB)", "cp", {100}, fileCopy, cpCopy);
    bench::registerPair("File open and close for reading (bytes)", "open+close", {1024}, fileOpenClose,
                        systemOpenClose);
    bench::registerPair("File recursive list (files)", "std::filesystem::recursive_directory_iterator",
                        {10000}, recursiveFilesList, recursiveDirectoryIterator);
    return 0;
}();

}  // namespace
