// String searches, comparisons without regard to case, and case conversion.
#include "libs/base/string.h"

#include <cstring>

namespace z2iveroded {

namespace {

// A '\0' byte is not blank here, although trim() drops it.
bool isBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Whether the n bytes at text, lowered, equal data as it is.
bool equalsLowered(const char* text, const char* data, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) {
        if (toLower(text[i]) != data[i]) {
            return false;
        }
    }
    return true;
}

// Lowers both sides, so neither has to be prepared; equalsLowered() needs its data already in
// lower case.
bool equalsFolded(const char* a, const char* b, unsigned int n)
{
    for (unsigned int i = 0; i < n; ++i) {
        if (toLower(a[i]) != toLower(b[i])) {
            return false;
        }
    }
    return true;
}

// The first position in [first, last) whose byte is (or is not) blank.
unsigned int scanBlank(const char* bytes, unsigned int first, unsigned int last, bool blank)
{
    for (unsigned int p = first; p < last; ++p) {
        if (isBlank(bytes[p]) == blank) {
            return p;
        }
    }
    return String::npos;
}

// Moves backwards from pos while the byte's blankness is `skip`.
unsigned int scanBlankReverse(const String& s, unsigned int pos, bool skip)
{
    // A pos at or past the end comes back unchanged rather than as npos.
    if (pos >= s.length()) {
        return pos;
    }
    const char* bytes = s.array();
    for (;;) {
        if (isBlank(bytes[pos]) != skip) {
            return pos;
        }
        if (pos == 0) {
            return String::npos;
        }
        --pos;
    }
}

}  // namespace

String String::lower() const
{
    return mapped(toLower);
}

String String::upper() const
{
    return mapped(toUpper);
}

// Looks for the first byte that map changes: "abC" lowered stops at 2. If there is none, the
// String itself is returned and nothing is cloned; otherwise the clone is mapped from that byte
// on.
String String::mapped(char (*map)(char)) const
{
    if (m_length == 0) {
        return null;
    }
    unsigned int i = 0;
    while (i < m_length && map(m_string[i]) == m_string[i]) {
        ++i;
    }
    if (i == m_length) {
        return *this;
    }
    String out = clone();
    char* bytes = out.writable();
    for (; i < m_length; ++i) {
        bytes[i] = map(bytes[i]);
    }
    return out;
}

unsigned int String::find(char c, unsigned int pos) const
{
    if (pos >= m_length) {
        return npos;
    }
    // Positions count from m_string, the start of this view, not from the start of the block.
    const void* hit = std::memchr(m_string + pos, c, m_length - pos);
    return hit == nullptr ? npos : static_cast<unsigned int>(static_cast<const char*>(hit) - m_string);
}

unsigned int String::find(const char* text, unsigned int pos) const
{
    return find(text, z2iveroded::length(text), pos, m_length);
}

unsigned int String::find(const String& s, unsigned int pos) const
{
    return find(s.m_string, s.m_length, pos, m_length);
}

unsigned int String::find(const String& s, unsigned int first, unsigned int last) const
{
    return find(s.m_string, s.m_length, first, last);
}

// Searches [first, last) for a match that lies wholly inside it. last is clamped to the length,
// and an empty needle is found at first, even when first is the very end.
unsigned int String::find(const char* data, unsigned int n, unsigned int first,
                          unsigned int last) const
{
    if (last > m_length) {
        last = m_length;
    }
    // first > last has to be tested first, because the subtraction would wrap.
    if (first > last || last - first < n) {
        return npos;
    }
    if (n == 0) {
        return first;
    }
    // memchr for the first byte is fastest while candidates are rare; after
    // many false starts memmem's linear worst case takes over.
    const char* p = m_string + first;
    // One past the last place where a match can start: with last 10 and n 3, stop is position 8
    // and the last candidate is 7. This also keeps the memcmp below inside the range.
    const char* stop = m_string + last - n + 1;
    for (unsigned int falseStarts = 0; p < stop; ++falseStarts) {
        p = static_cast<const char*>(std::memchr(p, data[0], static_cast<size_t>(stop - p)));
        if (p == nullptr) {
            return npos;
        }
        if (std::memcmp(p + 1, data + 1, n - 1) == 0) {
            return static_cast<unsigned int>(p - m_string);
        }
        ++p;
        // The count starts at 0, so the 33rd false start switches over. memmem gets the bytes up
        // to last, not up to stop, since a match may reach beyond stop; if fewer than n bytes are
        // left it finds nothing.
        if (falseStarts == 32) {
            p = static_cast<const char*>(memmem(p, static_cast<size_t>(m_string + last - p), data, n));
            return p == nullptr ? npos : static_cast<unsigned int>(p - m_string);
        }
    }
    return npos;
}

unsigned int String::findNoCase2(const String& s, unsigned int pos) const
{
    return findNoCase2(s.m_string, s.m_length, pos, m_length);
}

unsigned int String::findNoCase2(const char* text, unsigned int pos) const
{
    return findNoCase2(text, z2iveroded::length(text), pos, m_length);
}

// data must be in lower case, because equalsLowered() folds only this text. Unlike in find(), an
// empty needle with first == last gives npos, as the loop does not run.
unsigned int String::findNoCase2(const char* data, unsigned int n, unsigned int first,
                                 unsigned int last) const
{
    if (last > m_length) {
        last = m_length;
    }
    for (unsigned int p = first; p < last; ++p) {
        if (last - p < n) {
            return npos;
        }
        if (equalsLowered(m_string + p, data, n)) {
            return p;
        }
    }
    return npos;
}

unsigned int String::findFirstOf(const char* set, unsigned int pos) const
{
    return findFirstOf(set, z2iveroded::length(set), pos);
}

// A hit is a byte equal to one in set. The set is taken by its length, so a '\0' inside it counts
// too; an empty set gives npos.
unsigned int String::findFirstOf(const char* set, unsigned int n, unsigned int pos) const
{
    if (n == 0) {
        return npos;
    }
    for (unsigned int p = pos; p < m_length; ++p) {
        if (std::memchr(set, m_string[p], n) != nullptr) {
            return p;
        }
    }
    return npos;
}

unsigned int String::findFirstOf(const String& set, unsigned int pos) const
{
    return findFirstOf(set.m_string, set.m_length, pos);
}

unsigned int String::searchSpace(unsigned int first, unsigned int last) const
{
    return scanBlank(m_string, first, last > m_length ? m_length : last, true);
}

unsigned int String::searchNoSpace(unsigned int first, unsigned int last) const
{
    return scanBlank(m_string, first, last > m_length ? m_length : last, false);
}

unsigned int String::searchNoSpace(unsigned int pos) const
{
    return scanBlank(m_string, pos, m_length, false);
}

unsigned int String::rfind(char c) const
{
    // For an empty String m_length - 1 would wrap.
    if (m_length == 0) {
        return npos;
    }
    return rfind(c, m_length - 1);
}

// pos itself is included, hence pos + 1 bytes: in "a/b/c" a search for '/' from 2 finds 1. A pos
// past the end gives npos and is not clamped.
unsigned int String::rfind(char c, unsigned int pos) const
{
    if (pos >= m_length) {
        return npos;
    }
    const void* hit = memrchr(m_string, c, pos + 1);
    return hit == nullptr ? npos : static_cast<unsigned int>(static_cast<const char*>(hit) - m_string);
}

unsigned int String::rfind(const char* text) const
{
    return rfind(String(text));
}

unsigned int String::rfind(const String& s) const
{
    if (m_length == 0 || s.m_length > m_length) {
        return npos;
    }
    // Begins at the last place where s fits, 3 for a length of 5 and an s of 2, and steps down to
    // 0. An empty s begins on the last byte.
    unsigned int p = s.m_length == 0 ? m_length - 1 : m_length - s.m_length;
    for (;;) {
        if (z2iveroded::equals(m_string + p, s.m_string, s.m_length)) {
            return p;
        }
        if (p == 0) {
            return npos;
        }
        --p;
    }
}

bool String::starts(const char* data, unsigned int n, unsigned int pos) const
{
    // The sum is widened as in substr(), and && keeps bytes beyond the end from being read.
    return static_cast<unsigned long>(pos) + n <= m_length &&
           z2iveroded::equals(m_string + pos, data, n);
}

bool String::starts(const char* text, unsigned int pos) const
{
    return starts(text, z2iveroded::length(text), pos);
}

bool String::starts(const String& s, unsigned int pos) const
{
    return starts(s.m_string, s.m_length, pos);
}

bool String::starts(char c, unsigned int pos) const
{
    return pos < m_length && m_string[pos] == c;
}

bool String::startsNoCase2(const char* data, unsigned int n, unsigned int pos) const
{
    // The subtraction cannot wrap once pos <= m_length holds. data must be in lower case.
    return pos != npos && pos <= m_length && m_length - pos >= n &&
           equalsLowered(m_string + pos, data, n);
}

bool String::startsNoCase2(const String& s, unsigned int pos) const
{
    return startsNoCase2(s.m_string, s.m_length, pos);
}

bool String::ends(const char* text) const
{
    return ends(String(text));
}

bool String::ends(const String& s) const
{
    // The length test comes first, or the subtraction would wrap for a longer s.
    return s.m_length <= m_length &&
           z2iveroded::equals(m_string + (m_length - s.m_length), s.m_string, s.m_length);
}

bool String::endsNoCase2(const char* text) const
{
    return endsNoCase2(String(text));
}

// Folds both sides, so s may be in either case, unlike the argument of startsNoCase2().
bool String::endsNoCase2(const String& s) const
{
    return s.m_length <= m_length && equalsFolded(m_string + (m_length - s.m_length), s.m_string,
                                                  s.m_length);
}

bool String::equalsNoCase2(const char* data, unsigned int n) const
{
    return m_length == n && equalsLowered(m_string, data, n);
}

bool String::equalsNoCase2(const char* text) const
{
    return equalsNoCase2(text, z2iveroded::length(text));
}

bool String::equalsNoCase2(const String& s) const
{
    // s is compared as it stands and must be in lower case, unless it is this very object, which
    // is equal whatever its case.
    return this == &s || equalsNoCase2(s.m_string, s.m_length);
}

// Compares the whole String with the entries in order. An entry of length 0 ends the table, so an
// empty String finds nothing. The result points into the caller's table.
const String::SearchPattern* String::search(const SearchPattern* table) const
{
    for (; table->m_length != 0; ++table) {
        if (equals(table->m_text, table->m_length)) {
            return table;
        }
    }
    return nullptr;
}

const String::SearchPattern* String::searchNoCase2(const SearchPattern* table) const
{
    for (; table->m_length != 0; ++table) {
        if (equalsNoCase2(table->m_text, table->m_length)) {
            return table;
        }
    }
    return nullptr;
}

// Steps back over blanks: "ab  " from position 3 gives 1. If it meets only blanks down to position
// 0, the result is npos.
unsigned int searchReverseNoSpace(const String& s, unsigned int pos)
{
    return scanBlankReverse(s, pos, true);
}

// Steps back over bytes that are not blank: "a bc" from position 3 gives 1.
unsigned int searchReverseSpace(const String& s, unsigned int pos)
{
    return scanBlankReverse(s, pos, false);
}

}  // namespace z2iveroded
