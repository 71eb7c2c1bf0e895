/*
 * Gathers the temporary folders of death test children in one folder owned by the main run. The
 * parent makes it and passes its path through an environment variable; a child, known by its
 * command line flag, makes that path its TMPDIR. A listener empties the folder after each test,
 * and the parent's destructor removes it.
 */
#include "tests/support/folders/deathtestfolder.h"

#include "tests/support/folders/removefolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace z2test {
namespace {

const char* const folderVariable = "Z2_DEATH_TEST_FOLDER";
// The flag with which Google Test starts a death test's child.
const char* const childFlag = "--gtest_internal_run_death_test";

bool isDeathTestChild(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Only the start is compared, because the flag's value follows it in the same argument.
        if (std::strncmp(argv[i], childFlag, std::strlen(childFlag)) == 0) {
            return true;
        }
    }
    return false;
}

// Empties the folder once each test has ended, its death tests' children
// with it.
class FolderEmptier : public ::testing::EmptyTestEventListener {
public:
    explicit FolderEmptier(std::string path) : m_path(std::move(path)) {}

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::error_code ignored;
        for (std::filesystem::directory_iterator it(m_path, ignored), end; it != end; it.increment(ignored)) {
            removeFolder(it->path().string());
        }
    }

private:
    std::string m_path;
};

}  // namespace

DeathTestFolder::DeathTestFolder(int argc, char** argv)
{
    if (isDeathTestChild(argc, argv)) {
        if (const char* folder = std::getenv(folderVariable)) {
            ::setenv("TMPDIR", folder, 1);
        }
        // m_path stays empty in the child, so its destructor leaves the parent's folder alone.
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "z2deathtests-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = pattern;
    ::setenv(folderVariable, m_path.c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FolderEmptier(m_path));
}

DeathTestFolder::~DeathTestFolder()
{
    if (!m_path.empty()) {
        removeFolder(m_path);
    }
}

}  // namespace z2test
