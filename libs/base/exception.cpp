/*
 * Stores where an exception was thrown and renders it as text. Both constructors end in the one
 * that takes a code, which cuts the file to its base name, so toString() only joins stored parts
 * and trace() adds the catch site to that.
 */
#include "libs/base/exception.h"

namespace z2iveroded {

namespace {

// Position after the last occurrence of c, or 0.
unsigned int after(const String& path, char c)
{
    // i stays one past the tested byte, so the unsigned count ends at 0 without wrapping.
    for (unsigned int i = path.length(); i > 0; --i) {
        if (path[i - 1] == c) {
            return i;
        }
    }
    return 0;
}

}  // namespace

Exception::Exception(const String& name, const String& file, int line)
    : Exception(0, name, file, line)
{
}

Exception::Exception(int code, const String& name, const String& file, int line)
    : m_name(name), m_file(baseName(file)), m_line(line), m_code(code)
{
}

String Exception::baseName(const String& path)
{
    // 0 can only mean "not found": a separator at index 0 already gives 1. For
    // "libs/base/file.cpp" start is 10, which leaves 8 characters.
    unsigned int start = after(path, '/');
    if (start == 0) {
        start = after(path, '\\');
    }
    gc::Pointer<MemoryBlock> block = path.block();
    return String(path.array() + start, path.length() - start, block);
}

String Exception::toString() const
{
    String text = m_name + ':' + m_file + ':' + z2iveroded::toString(static_cast<unsigned int>(m_line));
    if (m_code != 0) {
        text.append('(', z2iveroded::toString(static_cast<unsigned int>(m_code)), ')');
    }
    return text;
}

String Exception::trace(const String& file, int line) const
{
    String text = toString();
    text.append(" -> ", baseName(file), ':', z2iveroded::toString(static_cast<unsigned int>(line)));
    return text;
}

}  // namespace z2iveroded
