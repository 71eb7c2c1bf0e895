// A per-test temporary directory that is also the test's HOME: the
// constructor creates a fresh directory under the system's temporary
// directory and points HOME at it; the destructor puts HOME back and removes
// the whole tree (without following links).
#pragma once

#include "libs/base/string.h"

#include <optional>
#include <string>
#include <vector>

namespace z2test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // The directory, without a trailing slash.
    const std::string& path() const { return m_path; }
    // path() + "/" + relative.
    std::string operator/(const std::string& relative) const;
    // The same as a String that owns its bytes.
    z2iveroded::String at(const std::string& relative) const;

    // Creates (or replaces) a file below path() with the given bytes;
    // missing parents are created.
    void writeFile(const std::string& relative, const std::string& bytes) const;
    // The bytes of a file below path(); empty when it cannot be read.
    std::string readFile(const std::string& relative) const;
    // The names in the folder below path() (path() itself for ""), sorted,
    // without "." and ".."; none when it cannot be read.
    std::vector<std::string> names(const std::string& relative = std::string()) const;

private:
    std::string m_path;
    bool m_hadHome;
    std::string m_oldHome;
};

// Sets an environment variable (or unsets it for a null value) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};

// Fixes the process's time zone (TZ, then tzset) for a scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> m_env;
};

}  // namespace z2test
