/*
 * Changes process-wide state (environment variables, the time zone, HOME) for the life of an
 * object and puts it back in the destructor, and reads and writes files below a temporary home.
 * Each constructor notes the old value before it sets the new one, so objects that touch the same
 * variable must end in the reverse order of their making.
 */
#include "tests/support/tempdir.h"

#include "tests/support/folders/removefolder.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace z2test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name), m_had(false)
{
    // The old value is copied before the change, since setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    if (m_had) {
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    // The optional lets the destructor end the ScopedEnv before its own tzset; a plain member
    // would be restored only after the destructor's body.
    m_env.emplace("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // tzset must see the restored value.
    m_env.reset();
    ::tzset();
}

TempHome::TempHome() : m_hadHome(false)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "z2test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = buffer.data();
    if (const char* home = std::getenv("HOME")) {
        m_hadHome = true;
        m_oldHome = home;
    }
    ::setenv("HOME", m_path.c_str(), 1);
}

TempHome::~TempHome()
{
    if (m_hadHome) {
        ::setenv("HOME", m_oldHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    removeFolder(m_path);
}

std::string TempHome::operator/(const std::string& relative) const
{
    return m_path + "/" + relative;
}

z2iveroded::String TempHome::at(const std::string& relative) const
{
    return z2iveroded::copy((*this / relative).c_str());
}

void TempHome::writeFile(const std::string& relative, const std::string& bytes) const
{
    const std::filesystem::path file = *this / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempHome::readFile(const std::string& relative) const
{
    std::ifstream in(*this / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempHome::names(const std::string& relative) const
{
    std::vector<std::string> found;
    // With an error code, a folder that cannot be opened gives the end iterator instead of an
    // exception, and the result stays empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(relative.empty() ? m_path : *this / relative, error)) {
        found.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace z2test
