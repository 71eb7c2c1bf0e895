// Tests that cross-check against other programs (openssl, coreutils):
// each test gets its own temporary directory, in which the commands run.
#pragma once

#include "libs/base/memory.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace z2test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { m_home.emplace(); }
    void TearDown() override { m_home.reset(); }

    std::string path(const std::string& name) const { return *m_home / name; }
    std::string read(const std::string& name) const { return m_home->readFile(name); }
    void write(const std::string& name, const std::string& bytes) const { m_home->writeFile(name, bytes); }

    // Runs a shell command in the test's directory; true on exit status 0.
    bool run(const std::string& command) const { return shell(command, "/dev/null"); }

    // Runs a command in the test's directory and returns its standard output.
    std::string output(const std::string& command) const
    {
        EXPECT_TRUE(shell(command, "command.out")) << command;
        return read("command.out");
    }

private:
    bool shell(const std::string& command, const std::string& out) const
    {
        const std::string line = "cd '" + m_home->path() + "' && (" + command + ") >" + out + " 2>/dev/null";
        return std::system(line.c_str()) == 0;
    }

    std::optional<TempHome> m_home;
};

inline std::string bytes(const z2iveroded::Memory& memory)
{
    return std::string(reinterpret_cast<const char*>(memory.array()), memory.size());
}

inline z2iveroded::Memory memoryOf(const std::string& text)
{
    z2iveroded::Memory memory;
    memory.append(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
    return memory;
}

}  // namespace z2test
