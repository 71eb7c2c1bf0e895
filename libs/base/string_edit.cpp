// String pieces (views), edits that build new Strings, and appends.
#include "libs/base/check.h"
#include "libs/base/memory.h"
#include "libs/base/string.h"

#include <cstdlib>
#include <cstring>

namespace z2iveroded {

namespace {

// The check below names the unit, libs/base/string, whose edits this file
// holds.
const char unitFile[] = "string.cpp";

// The second parameter is unused; it lets the function fit the drop pointer of trimmed(). A '\0'
// byte counts as trimmable here.
bool isTrimmed(char c, char)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isByte(char c, char wanted)
{
    return c == wanted;
}

// Finds a non-empty needle at or after pos: find or findNoCase2.
using Finder = unsigned int (String::*)(const char*, unsigned int, unsigned int, unsigned int) const;

// Every occurrence of from, left to right without overlap, replaced by to.
String replaceAll(const String& text, const String& from, const String& to, Finder finder)
{
    // Both finders report an empty needle at the place where they start, so p would stay put and
    // the loop below would not end.
    if (from.empty()) {
        return text;
    }
    String out;
    unsigned int p = 0;
    // With "X" replaced by "--", "aXbX" gives hit 1, then p = 2, hit 3, then p = 4, the length;
    // the result is "a--b--". Inserted text is not searched again, because the search runs over
    // text and not over out.
    while (p < text.length()) {
        unsigned int hit = (text.*finder)(from.array(), from.length(), p, text.length());
        if (hit == String::npos) {
            break;
        }
        out.append(text.range(p, hit - p));
        out.append(to);
        p = hit + from.length();
    }
    if (p < text.length()) {
        out.append(text.range(p));
    }
    return out;
}

}  // namespace

// Shares the bytes with this String and shifts only the start and the length. Nothing is checked
// here: callers must ensure that pos + n does not pass m_length.
String String::view(unsigned int pos, unsigned int n) const
{
    String piece(*this);
    piece.m_string += pos;
    piece.m_length = n;
    return piece;
}

String String::substr(unsigned int pos) const
{
    if (pos >= m_length) {
        return null;
    }
    return view(pos, m_length - pos);
}

String String::substr(unsigned int pos, unsigned int n) const
{
    if (pos >= m_length || n == 0) {
        return null;
    }
    // Where unsigned long is wider than unsigned int the sum cannot wrap: pos 2 with n 4294967295
    // gives 4294967297, and the rest of the text is returned.
    if (static_cast<unsigned long>(pos) + n < m_length) {
        return view(pos, n);
    }
    return view(pos, m_length - pos);
}

// Cuts at the first c, so "k=v=w" gives "k" for '='. A c at position 0 gives a view of length 0.
String String::left(char c, bool nullIfAbsent) const
{
    unsigned int p = find(c);
    if (p == npos) {
        return nullIfAbsent ? null : *this;
    }
    return view(0, p);
}

String String::right(char c, bool nullIfAbsent) const
{
    unsigned int p = find(c);
    if (p == npos) {
        return nullIfAbsent ? null : *this;
    }
    return view(p + 1, m_length - p - 1);
}

String String::rleft(char c) const
{
    unsigned int p = rfind(c);
    return p == npos ? *this : view(0, p);
}

// Takes what follows the last c, so "a/b/c" gives "c". Without a c the result is null, while
// rleft() then returns the whole String.
String String::rright(char c) const
{
    unsigned int p = rfind(c);
    return p == npos ? null : view(p + 1, m_length - p - 1);
}

String String::trim() const
{
    return trimmed(isTrimmed, '\0');
}

String String::trim(char c) const
{
    return trimmed(isByte, c);
}

// Moves first forward and last backward while drop() accepts the byte, so " ab " ends as view(1,
// 2). If all bytes are dropped, last > first stops the second scan at once and the result is a
// view of length 0, whereas trimLeft() and trimRight() return null.
String String::trimmed(bool (*drop)(char, char), char c) const
{
    if (m_length == 0) {
        return null;
    }
    unsigned int first = 0;
    while (first < m_length && drop(m_string[first], c)) {
        ++first;
    }
    unsigned int last = m_length;
    while (last > first && drop(m_string[last - 1], c)) {
        --last;
    }
    return view(first, last - first);
}

String String::trimLeft(char c) const
{
    unsigned int first = 0;
    while (first < m_length && m_string[first] == c) {
        ++first;
    }
    return first == m_length ? null : view(first, m_length - first);
}

String String::trimRight(char c) const
{
    unsigned int last = m_length;
    while (last > 0 && m_string[last - 1] == c) {
        --last;
    }
    return last == 0 ? null : view(0, last);
}

// Splits off the head without copying bytes: "abcdef" cut by 2 returns "ab" and leaves "cdef". An
// n at or past the length hands out the whole text and clears this String.
String String::cut(unsigned int n)
{
    if (n == 0) {
        return null;
    }
    if (n >= m_length) {
        String all(*this);
        clear();
        return all;
    }
    // The head must be taken before m_string moves, since view() counts from it.
    String head = view(0, n);
    m_string += n;
    m_length -= n;
    return head;
}

String String::replace(char a, char b) const
{
    unsigned int p = find(a);
    if (p == npos) {
        return *this;
    }
    // The bytes here can be shared with other views, so the change is made in a clone. Positions
    // before p hold no a and need no second look.
    String out = clone();
    char* bytes = out.writable();
    for (; p < m_length; ++p) {
        if (bytes[p] == a) {
            bytes[p] = b;
        }
    }
    return out;
}

String String::replace(const String& from, const String& to) const
{
    return replaceAll(*this, from, to, &String::find);
}

String String::replace(const char* from, const char* to) const
{
    return replaceAll(*this, String(from), String(to), &String::find);
}

// findNoCase2() lowers only the searched text, so from must already be in lower case to match.
String String::replaceNoCase2(const String& from, const String& to) const
{
    return replaceAll(*this, from, to, &String::findNoCase2);
}

// At each position it scans, the entries are tried in table order and the first match wins, so a
// longer m_from has to stand before its own prefix. An entry whose m_from is null ends the table;
// entries of zero length are passed over, as they would leave p in place.
String String::replace(const ReplaceData* table) const
{
    String out;
    unsigned int copied = 0;
    unsigned int p = 0;
    while (p < m_length) {
        const ReplaceData* entry = table;
        while (entry->m_from != nullptr &&
               (entry->m_fromLength == 0 || !starts(entry->m_from, entry->m_fromLength, p))) {
            ++entry;
        }
        if (entry->m_from == nullptr) {
            ++p;
            continue;
        }
        // Flushes the untouched run since the last match. For "a+b" with "+" turned into "plus", p
        // = 1 appends "a", copied becomes 2, and the append after the loop adds "b".
        out.append(view(copied, p - copied));
        out.append(entry->m_to, entry->m_toLength);
        p += entry->m_fromLength;
        copied = p;
    }
    if (copied < m_length) {
        out.append(view(copied, m_length - copied));
    }
    return out;
}

// Puts s in place of [pos, end): "abcdef" with 2, 4 and "X" gives "abXef". Equal positions insert
// without removing anything.
String String::replaceBetween(unsigned int pos, unsigned int end, const String& s) const
{
    String out;
    out.append(view(0, pos < m_length ? pos : m_length));
    out.append(s);
    if (end < m_length) {
        out.append(view(end, m_length - end));
    }
    return out;
}

String String::remove(char c) const
{
    return replaceAll(*this, String(c), null, &String::find);
}

String String::remove(const char* text) const
{
    return replaceAll(*this, String(text), null, &String::find);
}

String String::remove(const String& s) const
{
    return replaceAll(*this, s, null, &String::find);
}

String String::sort() const
{
    if (m_length == 0) {
        return null;
    }
    String out = clone();
    std::qsort(out.writable(), out.m_length, 1, charcmp);
    return out;
}

// Bytes compare as signed values, so 0xE9 is -23 and sorts before 'a', which is 97.
int charcmp(const void* a, const void* b)
{
    signed char x = *static_cast<const signed char*>(a);
    signed char y = *static_cast<const signed char*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

String& String::append(const String& s)
{
    if (s.m_length == 0) {
        return *this;
    }
    if (m_length == 0) {
        return *this = s;
    }
    unsigned int n = s.m_length;
    // reserve() may move this block; s is read afterwards (it may be *this).
    char* out = reserve(n);
    std::memcpy(out, s.m_string, n);
    m_length += n;
    return *this;
}

String& String::append(char c)
{
    if (m_length == 0) {
        return *this = String(c);
    }
    *reserve(1) = c;
    ++m_length;
    return *this;
}

String& String::append(const char* text)
{
    return append(text, z2iveroded::length(text));
}

String& String::append(const char* data, unsigned int n)
{
    if (n == 0) {
        return *this;
    }
    // Bytes of this String itself survive a move of the block by offset.
    if (data >= m_string && data < m_string + m_length) {
        // The offset is taken before reserve(), because data would still point to the old place
        // after a move; m_string in the memcpy is the address after it.
        unsigned int offset = static_cast<unsigned int>(data - m_string);
        char* out = reserve(n);
        std::memcpy(out, m_string + offset, n);
    } else {
        std::memcpy(reserve(n), data, n);
    }
    m_length += n;
    return *this;
}

String& String::append(unsigned int n, char fill)
{
    if (n == 0) {
        return *this;
    }
    std::memset(reserve(n), fill, n);
    m_length += n;
    return *this;
}

String& String::append(const Memory& m)
{
    Memory source(m);
    return append(reinterpret_cast<const char*>(source.array()), source.length());
}

// total counts bytes, not parts: "abc" and "def" with a total of 4 add "abcd". The loop is bounded
// by total alone, so the parts together must hold at least that many bytes.
String& String::append(const String* parts, unsigned int total)
{
    if (total == 0) {
        return *this;
    }
    char* out = reserve(total);
    unsigned int done = 0;
    for (const String* part = parts; done < total; ++part) {
        unsigned int n = part->m_length;
        if (n > total - done) {
            n = total - done;
        }
        if (n != 0) {
            std::memcpy(out + done, part->m_string, n);
        }
        done += n;
    }
    m_length += total;
    return *this;
}

unsigned int String::pieceLength(const char* text)
{
    return z2iveroded::length(text);
}

// Returns the place after the piece, so that calls can be chained. The caller provides the room,
// and no terminator is written.
char* String::copyPiece(char* out, const String& s)
{
    if (s.m_length != 0) {
        std::memcpy(out, s.m_string, s.m_length);
    }
    return out + s.m_length;
}

char* String::copyPiece(char* out, char c)
{
    *out = c;
    return out + 1;
}

char* String::copyPiece(char* out, const char* text)
{
    unsigned int n = z2iveroded::length(text);
    std::memcpy(out, text, n);
    return out + n;
}

void String::setAt(unsigned int pos, char c)
{
    stopUnless(pos < m_length, "pos < m_length", __func__, unitFile, __LINE__);
    // A byte is changed in place only when this String is the sole holder of its block. Otherwise
    // it moves to a clone first, so that other Strings on the block keep their text.
    if (!m_block.valid() || m_block->gcRef() != 1) {
        *this = clone();
    }
    writable()[pos] = c;
}

}  // namespace z2iveroded
