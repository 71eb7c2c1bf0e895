// The splitters: cursors that hand out the fields of a text as views.
#include "libs/base/string.h"

namespace z2iveroded {

CharSplitter::CharSplitter() : m_separator('\0'), m_text(), m_position(String::npos) {}

CharSplitter::CharSplitter(const String& text, char separator)
    : m_separator(separator), m_text(text), m_position(String::npos)
{
}

// m_position is the index of the separator that ended the last field, npos before the first field
// and the text's length after the last. "a,,b" gives "a", "" and "b", with positions 1, 2 and 4.
String CharSplitter::next()
{
    if (!valid()) {
        return String();
    }
    unsigned int start = m_position == String::npos ? 0 : m_position + 1;
    unsigned int separator = m_text.find(m_separator, start);
    if (separator == String::npos) {
        m_position = m_text.length();
        return m_text.range(start);
    }
    m_position = separator;
    return m_text.range(start, separator - start);
}

// Counts over the whole text, wherever the cursor stands. A closing separator adds an empty field,
// so "a," counts 2.
unsigned int CharSplitter::length() const
{
    if (m_text.empty()) {
        return 0;
    }
    unsigned int count = 1;
    for (unsigned int p = m_text.find(m_separator); p != String::npos;
         p = m_text.find(m_separator, p + 1)) {
        ++count;
    }
    return count;
}

FirstOfSplitter::FirstOfSplitter() : m_separators(), m_text(), m_position(0) {}

FirstOfSplitter::FirstOfSplitter(const String& text, const String& separators)
    : m_separators(separators), m_text(text), m_position(0)
{
}

// Here m_position is the start of the next field, and npos marks the end.
String FirstOfSplitter::next()
{
    if (m_position == String::npos) {
        return String();
    }
    unsigned int start = m_position;
    unsigned int separator = m_text.findFirstOf(m_separators, start);
    if (separator == String::npos) {
        m_position = String::npos;
        return m_text.range(start);
    }
    // A separator in last place ends the text instead of opening an empty field: "a;b;" gives "a"
    // and "b".
    m_position = separator + 1 == m_text.length() ? String::npos : separator + 1;
    return m_text.range(start, separator - start);
}

unsigned int FirstOfSplitter::length() const
{
    if (m_text.empty()) {
        return 0;
    }
    unsigned int count = 1;
    for (unsigned int p = m_text.findFirstOf(m_separators); p != String::npos;
         p = m_text.findFirstOf(m_separators, p + 1)) {
        ++count;
    }
    // A search from the last byte can hit only that byte. For "a;b;" the count is 3 and drops to
    // 2, in line with next().
    if (m_text.findFirstOf(m_separators, m_text.length() - 1) != String::npos) {
        --count;
    }
    return count;
}

}  // namespace z2iveroded
