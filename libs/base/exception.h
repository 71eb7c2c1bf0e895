// Base of every exception of the system: a name (as a rule the class name),
// the base name of the throw site's source file, its line and an optional
// error code (0 for none). Thrown by value, caught by reference.
#pragma once

#include "libs/base/internalmutex.h"
#include "libs/base/string.h"

namespace z2iveroded {

class Exception {
public:
    Exception(const String& name, const String& file, int line);
    Exception(int code, const String& name, const String& file, int line);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception() = default;

    // "name:file:line", then "(code)" when the code is not 0; line and code
    // read as unsigned 32-bit numbers.
    String toString() const;
    // toString(), " -> ", then the catch site's file base name, ":" and line.
    String trace(const String& file, int line) const;
    int getErrorCode() const { return m_code; }

    // The text after the last '/', else after the last '\', else all of it.
    static String baseName(const String& path);

    // A class-wide lock that no operation of the class takes.
    static InternalMutex ms_mutex;

private:
    String m_name;
    String m_file;
    int m_line;
    int m_code;
};

}  // namespace z2iveroded
