// Where the temporary folders of death tests go. A death test in the
// thread-safe style runs its test again in a child process, SetUp included,
// and the child dies before its TearDown: the folders that it made would be
// left behind. The test program's main gives its death tests' children one
// folder of its own instead, which it empties after each test and removes
// at its end, however the children ended.
#pragma once

#include <string>

namespace z2test {

class DeathTestFolder {
public:
    // For main, before Google Test takes its flags from argv. In a death
    // test's child: points TMPDIR at the folder of the program that started
    // it, so that every temporary folder of the child lands there. In any
    // other run: makes that folder, hands its path to the children through
    // the environment, and has it emptied after each test. Throws
    // std::runtime_error when the folder cannot be made.
    DeathTestFolder(int argc, char** argv);
    // Removes the folder (in the run that made it).
    ~DeathTestFolder();
    DeathTestFolder(const DeathTestFolder&) = delete;
    DeathTestFolder& operator=(const DeathTestFolder&) = delete;

private:
    std::string m_path;
};

}  // namespace z2test
