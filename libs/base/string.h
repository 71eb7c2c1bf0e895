// The byte string of the whole system: a small value (length, shared block,
// data pointer). Its bytes live in a reference-counted pooled MemoryBlock or,
// without a block, in memory it does not own (a literal, a static table, the
// bytes of another String it views). Copies and pieces share bytes; a write
// first makes them private when anybody else could see them. Strings order
// shorter first, then by bytes. A String object is not synchronised.
//
// Searches return byte positions or npos. Operations whose names end in
// NoCase2 fold only this String's bytes to lower case (ASCII) and compare
// them with the argument as it is, so the argument must be lower case;
// endsNoCase2 folds both sides. Pieces (substr, trims, left, right, cut) are
// views sharing the block; changed Strings are built by appending.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/memoryblock.h"

#include <array>
#include <type_traits>
#include <utility>

namespace z2iveroded {

class Memory;
class String;
class StringAddition;

namespace detail {

// The pieces that the multi-part appends take: String, char, NUL-terminated text.
template <class T>
struct IsStringPiece
    : std::integral_constant<bool, std::is_same<T, String>::value || std::is_same<T, char>::value ||
                                       std::is_same<T, const char*>::value ||
                                       std::is_same<T, char*>::value> {
};

constexpr std::array<char, 512> makeCharacterTable()
{
    std::array<char, 512> table{};
    for (unsigned int c = 0; c < 256; ++c) {
        table[2 * c] = static_cast<char>(c);
    }
    return table;
}

}  // namespace detail

class String {
public:
    static constexpr unsigned int npos = 0xFFFFFFFFu;
    // The shared empty String; an ordinary empty String in every respect.
    static const String null;

    constexpr String() : m_length(0), m_block(), m_string(ms_emptyText) {}
    // Views: no copy, no block. The bytes must outlive the String. A null
    // pointer stops the process (check "m_string").
    String(const char* text);
    String(const char* data, unsigned int n);
    // A view of n bytes inside an existing block (one more reference).
    String(const char* data, unsigned int n, gc::Pointer<MemoryBlock>& block);
    // Adopts a block just made by stringCreateBlock (its first reference);
    // a block that a Pointer holds already stops the process (MemoryBlock).
    String(const char* data, unsigned int n, MemoryBlock* block);
    // One-character String from the static table: no allocation.
    String(char c);
    // Copies the bytes into a new block (never shares the buffer's block).
    explicit String(const Memory& memory);
    // The concatenation of a + chain, in one allocation.
    String(const StringAddition& addition);
    String(const String&) = default;
    String& operator=(const String&) = default;
    // Takes the other's block reference without counting; the other is
    // left empty.
    String(String&& other) noexcept
        : m_length(other.m_length), m_block(std::move(other.m_block)),
          m_string(other.m_string)
    {
        other.forget();
    }
    String& operator=(String&& other) noexcept
    {
        if (this != &other) {
            m_length = other.m_length;
            m_string = other.m_string;
            m_block = std::move(other.m_block);
            other.forget();
        }
        return *this;
    }
    String& operator=(char c);
    ~String() = default;

    unsigned int length() const { return m_length; }
    unsigned int size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    // Content bytes, not necessarily NUL-terminated.
    const char* array() const { return m_string; }
    unsigned int end() const { return npos; }

    // The byte at pos, or 0 at or past the end.
    char operator[](unsigned int pos) const { return pos < m_length ? m_string[pos] : '\0'; }

    // NUL-terminated text of the content; rebinds a view whose next byte is
    // not NUL to a private copy.
    const char* str() const;
    String clone() const;
    void clear();

    // Makes room for n more bytes behind the content and returns a writable
    // pointer to the first of them; the length does not change. Copies first
    // unless this String is the sole holder of a block that it starts.
    char* reserve(unsigned int n)
    {
        // Inline for the common case: the sole holder of a block that it
        // starts, with room left behind the content.
        // The length is read once: the count's acquire load would make the
        // compiler read it again.
        const MemoryBlock* block = m_block.uget();
        const unsigned int length = m_length;
        if (block != nullptr && n != 0 && block->length() - length > n && block->gcRef() <= 1 &&
            m_string == reinterpret_cast<const char*>(block->array())) {
            char* content = const_cast<char*>(m_string);
            content[length + n] = '\0';
            return content + length;
        }
        return reserveSlow(n);
    }
    void resize(unsigned int n);

    bool equals(const char* data, unsigned int n) const;
    bool equals(const char* text) const;
    bool equals(const String& other) const;
    bool operator==(const char* text) const { return equals(text); }
    bool operator==(const String& other) const { return equals(other); }
    bool operator!=(const char* text) const { return !equals(text); }
    bool operator!=(const String& other) const { return !equals(other); }
    // Shorter first, then memcmp; there is no <= or >=.
    bool operator<(const String& other) const;
    bool operator>(const String& other) const;

    // The block under the bytes, or null for a view of unowned memory.
    const gc::Pointer<MemoryBlock>& block() const { return m_block; }

    // --- Search, comparison and case -------------------------------------

    // One entry of a caller's static table for search(): a text and its
    // length, then a word that belongs to the caller. A length of 0 ends it.
    struct SearchPattern {
        const char* m_text;
        unsigned int m_length;
        const void* m_data;
    };

    // The ASCII case conversions; share this String when no byte changes.
    String lower() const;
    String upper() const;

    // First occurrence at or after pos; npos when pos is not below the length.
    unsigned int find(char c, unsigned int pos = 0) const;
    unsigned int find(const char* text, unsigned int pos = 0) const;
    unsigned int find(const String& s, unsigned int pos = 0) const;
    // Occurrences p with first <= p and p + needle length <= last (last is
    // held to the length). An empty needle is found at first when first <= last.
    unsigned int find(const String& s, unsigned int first, unsigned int last) const;
    unsigned int find(const char* data, unsigned int n, unsigned int first, unsigned int last) const;
    unsigned int findNoCase2(const String& s, unsigned int pos = 0) const;
    unsigned int findNoCase2(const char* text, unsigned int pos = 0) const;
    // As find, but an empty needle is found only when first < last.
    unsigned int findNoCase2(const char* data, unsigned int n, unsigned int first,
                             unsigned int last) const;
    // First byte at or after pos that occurs in the set.
    unsigned int findFirstOf(const char* set, unsigned int pos = 0) const;
    unsigned int findFirstOf(const char* set, unsigned int n, unsigned int pos) const;
    unsigned int findFirstOf(const String& set, unsigned int pos = 0) const;
    // First blank (space, CR, LF, TAB) or non-blank in [first, last); a last
    // of npos means the length. NUL is not blank.
    unsigned int searchSpace(unsigned int first, unsigned int last = npos) const;
    unsigned int searchNoSpace(unsigned int first, unsigned int last) const;
    unsigned int searchNoSpace(unsigned int pos = 0) const;

    unsigned int rfind(char c) const;
    // Last c at or before pos; npos when pos is not below the length.
    unsigned int rfind(char c, unsigned int pos) const;
    // Start of the last occurrence; an empty needle gives length - 1.
    unsigned int rfind(const char* text) const;
    unsigned int rfind(const String& s) const;

    bool starts(const char* data, unsigned int n, unsigned int pos) const;
    bool starts(const char* text, unsigned int pos = 0) const;
    bool starts(const String& s, unsigned int pos = 0) const;
    bool starts(char c, unsigned int pos = 0) const;
    bool startsNoCase2(const char* data, unsigned int n, unsigned int pos) const;
    bool startsNoCase2(const String& s, unsigned int pos = 0) const;
    bool ends(const char* text) const;
    bool ends(const String& s) const;
    bool endsNoCase2(const char* text) const;
    bool endsNoCase2(const String& s) const;
    bool equalsNoCase2(const char* data, unsigned int n) const;
    bool equalsNoCase2(const char* text) const;
    bool equalsNoCase2(const String& s) const;

    // The first entry equal to this String, or null; never finds the empty String.
    const SearchPattern* search(const SearchPattern* table) const;
    const SearchPattern* searchNoCase2(const SearchPattern* table) const;

    // --- Pieces and edits -------------------------------------------------

    // One entry of a caller's table for replace(): text to find (not empty)
    // and its replacement. A null text ends the table.
    struct ReplaceData {
        const char* m_from;
        unsigned int m_fromLength;
        const char* m_to;
        unsigned int m_toLength;
    };

    // Views sharing this String's block. substr gives null when pos is not
    // below the length or n is 0; an n reaching past the end takes the rest.
    String substr(unsigned int pos) const;
    String substr(unsigned int pos, unsigned int n) const;
    // Unchecked views: the caller keeps pos + n within the length.
    String range(unsigned int pos) const { return view(pos, m_length - pos); }
    String range(unsigned int pos, unsigned int n) const { return view(pos, n); }
    // Before / after the first c; when c is absent, null if nullIfAbsent is
    // set, else this whole String.
    String left(char c, bool nullIfAbsent) const;
    String right(char c, bool nullIfAbsent) const;
    // Before the last c (all of it when absent) / after the last c (null when absent).
    String rleft(char c) const;
    String rright(char c) const;
    // Without leading and trailing NUL, TAB, LF, CR and space; null for an
    // empty String, an empty view when every byte is blank.
    String trim() const;
    String trim(char c) const;
    // Null when the String is empty or made only of c.
    String trimLeft(char c) const;
    String trimRight(char c) const;
    // Removes and returns the first n bytes (all when n reaches the length).
    String cut(unsigned int n);

    // New Strings; they share this String when nothing changes. The texts
    // to find must not be empty (an empty one changes nothing).
    String replace(char a, char b) const;
    String replace(const String& from, const String& to) const;
    String replace(const char* from, const char* to) const;
    String replaceNoCase2(const String& from, const String& to) const;
    String replace(const ReplaceData* table) const;
    // The first pos bytes, s, then the bytes from end on.
    String replaceBetween(unsigned int pos, unsigned int end, const String& s) const;
    String remove(char c) const;
    String remove(const char* text) const;
    String remove(const String& s) const;
    // The bytes in ascending order as signed 8-bit values (charcmp).
    String sort() const;
    // The items of a list of Strings (Strings, or any range) in order, with
    // this String between each two.
    template <class T>
    String glue(const T& list) const;

    // Appends; an empty String appending a String shares its block.
    String& append(const String& s);
    String& append(char c);
    String& append(const char* text);
    String& append(const char* data, unsigned int n);
    String& append(unsigned int n, char fill);
    String& append(const Memory& m);
    // The parts in order until their lengths add up to total.
    String& append(const String* parts, unsigned int total);
    String& append(const StringAddition& addition);
    // Two to five pieces (String, char, NUL-terminated text) with one
    // reservation for all of them. A text piece must not point into this
    // String's own block (the block may move).
    template <class A, class B, class... Rest,
              class = std::enable_if_t<detail::IsStringPiece<std::decay_t<A>>::value &&
                                       detail::IsStringPiece<std::decay_t<B>>::value &&
                                       (sizeof...(Rest) <= 3)>>
    String& append(const A& a, const B& b, const Rest&... rest);
    String& operator+=(const String& s) { return append(s); }
    String& operator+=(char c) { return append(c); }
    String& operator+=(const char* text) { return append(text); }
    String& operator+=(const Memory& m) { return append(m); }
    String& operator+=(const StringAddition& addition) { return append(addition); }

    // Writes c at pos, copying first when the bytes are not this String's
    // alone. A pos at or past the length stops the process (check
    // "pos < m_length").
    void setAt(unsigned int pos, char c);

    // Base64 of the bytes, a line feed after every 72 characters and at the end.
    String mimencode() const;

private:
    static constexpr char ms_emptyText[1] = {'\0'};

public:
    // Entry c (bytes 2c and 2c + 1) holds the byte c and a NUL. Built at
    // compile time, so one-character Strings work before any constructor.
    static constexpr std::array<char, 512> ms_character = detail::makeCharacterTable();

private:
    // Empty, without touching the block (moved away already).
    void forget()
    {
        m_length = 0;
        m_string = ms_emptyText;
    }
    void adopt(MemoryBlock* block, unsigned int length);
    char* reserveSlow(unsigned int n);
    String view(unsigned int pos, unsigned int n) const;
    // This String with map applied to every byte; shared when nothing changes.
    String mapped(char (*map)(char)) const;
    // Without the leading and trailing bytes b for which drop(b, c) holds.
    String trimmed(bool (*drop)(char, char), char c) const;
    char* writable() { return const_cast<char*>(m_string); }

    static unsigned int pieceLength(const String& s) { return s.m_length; }
    static unsigned int pieceLength(char) { return 1; }
    static unsigned int pieceLength(const char* text);
    static char* copyPiece(char* out, const String& s);
    static char* copyPiece(char* out, char c);
    static char* copyPiece(char* out, const char* text);
    template <class... P>
    static unsigned int piecesLength(const P&... pieces);

    unsigned int m_length;
    gc::Pointer<MemoryBlock> m_block;
    const char* m_string;
};

// Pooled blocks for String content, one byte longer than asked for the NUL.
MemoryBlock* stringCreateBlock(const char* text, unsigned int n);
MemoryBlock* stringCreateBlock(const char* text, unsigned int n, unsigned int capacity);
MemoryBlock* stringCreateBlock(unsigned int n);
inline unsigned int stringComputeSize(unsigned int n)
{
    return n;
}

// Views of bytes that outlive the String; the byte after them must be readable.
String global(const char* text);
String global(const char* data, unsigned int n);
// A private copy in a new pooled block.
String copy(const char* text);
String copy(const char* data, unsigned int n);

unsigned int length(const char* text);
int compare(const char* a, const char* b, unsigned int n);
bool equals(const char* a, const char* b, unsigned int n);
// The String order as a three-way result: 1 or -1 by length, else memcmp.
int compare(const String* a, const String* b);

// ASCII case of one byte; bytes from 0x80 up are unchanged.
inline char toLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline char toUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Moves pos backwards over blanks (or non-blanks) and returns the first
// position that stops it, npos past the first byte. A pos not below the
// length is returned unchanged.
unsigned int searchReverseNoSpace(const String& s, unsigned int pos);
unsigned int searchReverseSpace(const String& s, unsigned int pos);

// -1, 0 or 1 comparing two bytes as signed 8-bit values (qsort order).
int charcmp(const void* a, const void* b);

// --- Splitters ------------------------------------------------------------

// Hands out the fields of a text separated by one byte, as views. Every
// separator ends a field, so an empty text gives one empty field.
class CharSplitter {
public:
    CharSplitter();
    CharSplitter(const String& text, char separator);

    // The next field, or an empty String when all were handed out.
    String next();
    bool valid() const { return m_position == String::npos || m_position < m_text.length(); }
    void rewind() { m_position = String::npos; }
    // 0 for an empty text, else 1 plus the number of separators.
    unsigned int length() const;

private:
    char m_separator;
    String m_text;
    unsigned int m_position;
};

// Hands out the fields of a text separated by any byte of a set, as views;
// a trailing separator gives no empty last field.
class FirstOfSplitter {
public:
    FirstOfSplitter();
    FirstOfSplitter(const String& text, const String& separators);

    String next();
    bool valid() const { return !m_text.empty() && m_position != String::npos; }
    void rewind() { m_position = 0; }
    // The number of fields that next() hands out.
    unsigned int length() const;

private:
    String m_separators;
    String m_text;
    unsigned int m_position;
};

// --- Number and text conversions -----------------------------------------
// Text to number never fails: the value of the leading digits (0 when there
// are none) or the caller's fallback; overflow wraps modulo the width.

// The digits of n bytes, no sign. Base 0 picks 16 for "0x", 8 for a leading
// 0, else 10; base 16 skips a leading "0x". Letters are digits 10 to 35.
template <class T>
T to(const char* data, unsigned int n, int base);
// With an optional leading '+' or '-' (negated in T).
template <class T>
T to(const char* text, int base);
template <class T>
T to(const String& s, int base);

unsigned int toUint32(const char* text, int base);
unsigned int toUint32(const String& s, int base);
unsigned long toUint64(const char* text, int base);
unsigned long toUint64(const String& s, int base);
unsigned short toUint16(const char* text, int base);
unsigned short toUint16(const String& s, int base);
long toLong(const String& s, int base);
int toInt32(const char* text, int base);
int toInt32(const String& s, int base);
short toInt16(const char* text, int base);
short toInt16(const String& s, int base);

// The decimal value when all n bytes are digits, else (or for n = 0) fallback.
int smartIntConversion(const char* data, unsigned int n, int fallback);
// sscanf "%x" (blanks, sign and "0x" accepted); 0 when nothing is read.
unsigned int hexToUint32(const char* text);
// Hex digits from the first byte to the first other byte; no prefix.
unsigned int hexToUint32(const String& s);

String toString(unsigned int value);
String toString(int value);
String toString(unsigned long value);
String toString(long value);
String toString(unsigned short value);
String toString(short value);
String toString(unsigned char value);
String toString(const void* pointer);
// The caller's printf format with the value, cut at 255 characters.
String toString(unsigned int value, const char* format);
// "true" or "false", without allocation.
String toString(bool value);
// A private copy of the text.
String toString(const char* text);
// s itself, shared.
inline String toString(const String& s)
{
    return s;
}
String toString(const unsigned short* text);
// Lower-case hexadecimal without leading zeros.
String uint16ToHex(unsigned short value);
String uint32ToHex(unsigned int value);

// 16-bit units up to the first 0 as UTF-8 for units below 0x800; every
// other unit (surrogate halves included) becomes '?'.
String utf16toutf8(const unsigned short* text);
// The same, with the HTML entity names for the units 0xA0 to 0xFF.
String utf16tohtml(const unsigned short* text);
// The regular expression of a file-name wildcard ('*', '?', '[...]').
String wildcard2regex(const String& pattern);
// Whether the text passes as an IPv6 address: groups of at most four
// characters that start with a hex number, and at most one "::".
bool checkIpv6(const String& text);

}  // namespace z2iveroded

#include "libs/base/stringaddition.h"

namespace z2iveroded {

template <class T>
String String::glue(const T& list) const
{
    String out;
    bool first = true;
    for (const String& item : list) {
        if (!first) {
            out.append(*this);
        }
        out.append(item);
        first = false;
    }
    return out;
}

template <class... P>
unsigned int String::piecesLength(const P&... pieces)
{
    unsigned int total = 0;
    ((total += pieceLength(pieces)), ...);
    return total;
}

template <class A, class B, class... Rest, class>
String& String::append(const A& a, const B& b, const Rest&... rest)
{
    unsigned int total = piecesLength(a, b, rest...);
    if (total == 0) {
        return *this;
    }
    char* out = reserve(total);
    out = copyPiece(out, a);
    out = copyPiece(out, b);
    ((out = copyPiece(out, rest)), ...);
    m_length += total;
    return *this;
}

}  // namespace z2iveroded
