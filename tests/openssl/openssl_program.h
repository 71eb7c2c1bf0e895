// Test helpers for cross-checks against the openssl and coreutils programs:
// a temporary directory per test, commands run inside it, and file access.
#pragma once

#include "libs/base/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace z2test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "z2openssl-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        m_dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Runs a shell command in the test's directory; true on exit status 0.
    bool run(const std::string& command) const { return shell(command, "/dev/null"); }

    // Runs a command in the test's directory and returns its standard output.
    std::string output(const std::string& command) const
    {
        EXPECT_TRUE(shell(command, "command.out")) << command;
        return read("command.out");
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    bool shell(const std::string& command, const std::string& out) const
    {
        const std::string line = "cd '" + m_dir.string() + "' && (" + command + ") >" + out + " 2>/dev/null";
        return std::system(line.c_str()) == 0;
    }

    std::filesystem::path m_dir;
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
