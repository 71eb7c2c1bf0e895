// Conversions between numbers and text, UTF-16 to UTF-8 and HTML, wildcard
// patterns to regular expressions, and the IPv6 text test.
#include "libs/base/string.h"

#include "libs/base/memoryblockpool.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

namespace z2iveroded {

namespace {

// The value of an ASCII digit or letter (10 to 35), or -1.
int digitValue(char c)
{
    // Letters are not limited to the base here: 'g' gives 16 whatever base is being read, so
    // callers must compare the result with their base as well as test for -1.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

// The length is tested first, so one- and zero-byte texts are not read past their end. A bare "0x"
// counts as a prefix too; to() then finds no digits behind it and gives 0.
bool isHexPrefix(const char* data, unsigned int n)
{
    return n >= 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
}

// An optional '+' or '-' before the digits; '-' negates in T.
template <class T>
T toSigned(const char* data, unsigned int n, int base)
{
    using U = std::make_unsigned_t<T>;
    // Must come before the sign tests, which read data[0].
    if (n == 0) {
        return 0;
    }
    // Only one sign is taken, because to() itself reads none: "+-5" gives 0. The prefix test in
    // to() runs after the sign is gone, so "-0x10" in base 16 gives -16.
    if (data[0] == '+') {
        return to<T>(data + 1, n - 1, base);
    }
    if (data[0] == '-') {
        // The negation runs in the unsigned type, where it wraps instead of overflowing. For
        // short, "-32768" is first read as 32768, which wraps to -32768, and negating it modulo
        // 65536 gives -32768 again. For unsigned int, "-1" gives 4294967295.
        return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(to<T>(data + 1, n - 1, base))));
    }
    return to<T>(data, n, base);
}

// The decimal (or hexadecimal) text of value in a pooled block with room
// for the longest text of its type and a NUL.
template <class V>
String written(V value, unsigned int longest, int base = 10)
{
    // longest must cover the widest value of V in this base, sign included. The error code of
    // to_chars is not looked at, so a smaller limit would give a wrong text and not a failure. The
    // extra byte is for the NUL, which to_chars does not write.
    MemoryBlock* block = memoryBlockPool.create(longest + 1);
    char* bytes = reinterpret_cast<char*>(block->array());
    char* end = std::to_chars(bytes, bytes + longest, value, base).ptr;
    *end = '\0';
    // The String takes over the new block as its first reference, so nothing is released here. The
    // length leaves out the NUL.
    return String(bytes, static_cast<unsigned int>(end - bytes), block);
}

// snprintf into a pooled block of longest + 1 bytes; a longer text is cut.
template <class V>
String printed(const char* format, V value, unsigned int longest)
{
    // stringCreateBlock adds the byte for the NUL itself, so longest + 1 bytes may be written
    // below.
    MemoryBlock* block = stringCreateBlock(longest);
    char* bytes = reinterpret_cast<char*>(block->array());
    // The format must take exactly one argument of type V, since nothing checks it against the
    // value.
    int n = std::snprintf(bytes, longest + 1, format, value);
    // snprintf returns the length the whole text would have had, not what it stored. With longest
    // = 255, a text of 300 characters returns 300 and is held to 255; a negative result (an error)
    // becomes length 0.
    unsigned int length = n < 0 ? 0 : (static_cast<unsigned int>(n) > longest ? longest : n);
    return String(bytes, length, block);
}

// HTML 4 entity names of the code points 0xA0 to 0xFF.
const char* const latin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

String utf16(const unsigned short* text, bool html)
{
    String out;
    for (; *text != 0; ++text) {
        unsigned int v = *text;
        // This test has to stay ahead of the two-byte case, which would otherwise take the same
        // units. With html set, 0xE9 picks entry 73 and becomes "&eacute;"; without it, the unit
        // goes on to become the bytes C3 A9.
        if (html && v >= 0xA0 && v <= 0xFF) {
            out.append('&', latin1Entities[v - 0xA0], ';');
        } else if (v < 0x80) {
            out.append(static_cast<char>(v));
        } else if (v < 0x800) {
            // Two-byte UTF-8: the upper five bits go behind 110, the lower six behind 10. The
            // limit 0x800 keeps v >> 6 within five bits; 0x7FF gives DF BF.
            out.append(static_cast<char>(0xC0 | (v >> 6)), static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            out.append('?');
        }
    }
    return out;
}

// sscanf "%x": leading blanks, a sign and "0x" accepted.
bool scanHex(const char* text, unsigned int& value)
{
    // Comparing with 1 covers both failures, 0 for no match and EOF for an empty text. Text behind
    // the number is ignored, so "12zz" succeeds with 0x12.
    return std::sscanf(text, "%x", &value) == 1;
}

}  // namespace

template <class T>
T to(const char* data, unsigned int n, int base)
{
    using U = std::make_unsigned_t<T>;
    // After this block base is never 0. "0x1F" is read in base 16 and gives 31, "017" in base 8
    // gives 15, and a lone "0" goes through base 8 and gives 0.
    if (base == 0) {
        if (n >= 1 && data[0] == '0') {
            base = isHexPrefix(data, n) ? 16 : 8;
        } else {
            base = 10;
        }
    }
    // Serves both an explicit base 16 and one chosen above, so the prefix is skipped in one place.
    unsigned int i = (base == 16 && isHexPrefix(data, n)) ? 2 : 0;
    U value = 0;
    if (base == 10) {
        // The common base without the letter ranges.
        for (; i < n; ++i) {
            // The subtraction is unsigned, so bytes below '0' wrap to huge values and the single
            // test against 9 rejects them together with the bytes above '9'. The unsigned char
            // cast keeps bytes from 0x80 up from being sign-extended.
            unsigned int digit = static_cast<unsigned int>(static_cast<unsigned char>(data[i])) - '0';
            if (digit > 9) {
                break;
            }
            // The cast cuts to T's width after each digit: for unsigned short, "65536" reaches
            // 6553 * 10 + 6 and becomes 0.
            value = static_cast<U>(value * 10u + digit);
        }
        return static_cast<T>(value);
    }
    for (; i < n; ++i) {
        int digit = digitValue(data[i]);
        // Stops at the first byte that is no digit of this base and keeps what was read: "129" in
        // base 8 gives 10.
        if (digit < 0 || digit >= base) {
            break;
        }
        // Wider arithmetic, cut to T's width: wraps without overflow.
        value = static_cast<U>(static_cast<unsigned long>(value) * static_cast<unsigned long>(base) +
                               static_cast<unsigned long>(digit));
    }
    return static_cast<T>(value);
}

template <class T>
T to(const char* text, int base)
{
    return toSigned<T>(text, z2iveroded::length(text), base);
}

template <class T>
T to(const String& s, int base)
{
    return toSigned<T>(s.array(), s.length(), base);
}

// The template bodies exist only in this source file, so other files can link only against the
// instantiations listed here. A new type or argument form needs its own line; to<long> from a
// NUL-terminated text, for example, has none.
template unsigned int to<unsigned int>(const char*, unsigned int, int);
template unsigned long to<unsigned long>(const char*, unsigned int, int);
template unsigned short to<unsigned short>(const char*, unsigned int, int);
template long to<long>(const char*, unsigned int, int);
template int to<int>(const char*, unsigned int, int);
template short to<short>(const char*, unsigned int, int);
template unsigned int to<unsigned int>(const char*, int);
template unsigned long to<unsigned long>(const char*, int);
template unsigned short to<unsigned short>(const char*, int);
template int to<int>(const char*, int);
template short to<short>(const char*, int);
template unsigned int to<unsigned int>(const String&, int);
template unsigned long to<unsigned long>(const String&, int);
template unsigned short to<unsigned short>(const String&, int);
template long to<long>(const String&, int);
template int to<int>(const String&, int);
template short to<short>(const String&, int);

unsigned int toUint32(const char* text, int base)
{
    return to<unsigned int>(text, base);
}

unsigned int toUint32(const String& s, int base)
{
    return to<unsigned int>(s, base);
}

unsigned long toUint64(const char* text, int base)
{
    return to<unsigned long>(text, base);
}

unsigned long toUint64(const String& s, int base)
{
    return to<unsigned long>(s, base);
}

unsigned short toUint16(const char* text, int base)
{
    return to<unsigned short>(text, base);
}

unsigned short toUint16(const String& s, int base)
{
    return to<unsigned short>(s, base);
}

long toLong(const String& s, int base)
{
    return to<long>(s, base);
}

int toInt32(const char* text, int base)
{
    return to<int>(text, base);
}

int toInt32(const String& s, int base)
{
    return to<int>(s, base);
}

short toInt16(const char* text, int base)
{
    return to<short>(text, base);
}

short toInt16(const String& s, int base)
{
    return to<short>(s, base);
}

int smartIntConversion(const char* data, unsigned int n, int fallback)
{
    if (n == 0) {
        return fallback;
    }
    unsigned int value = 0;
    for (unsigned int i = 0; i < n; ++i) {
        // One other byte anywhere, a sign included, discards the digits already read: "12a" and
        // "-5" both give the fallback, where to() would give 12 and -5.
        if (data[i] < '0' || data[i] > '9') {
            return fallback;
        }
        // Summed as unsigned so that long inputs wrap; "4294967295" comes out as -1, not as the
        // fallback.
        value = value * 10 + static_cast<unsigned int>(data[i] - '0');
    }
    return static_cast<int>(value);
}

unsigned int hexToUint32(const char* text)
{
    unsigned int value = 0;
    return scanHex(text, value) ? value : 0;
}

unsigned int hexToUint32(const String& s)
{
    unsigned int value = 0;
    for (unsigned int i = 0; i < s.length(); ++i) {
        int digit = digitValue(s[i]);
        // Unlike the overload for plain text, this one stops at the 'x' of "0x1F" and gives 0.
        // Beyond eight digits the leading ones drop out: "123456789" gives 0x23456789.
        if (digit < 0 || digit >= 16) {
            break;
        }
        value = value * 16 + static_cast<unsigned int>(digit);
    }
    return value;
}

String toString(unsigned int value)
{
    return written(value, 10);
}

String toString(int value)
{
    // Ten digits and a sign, as in -2147483648.
    return written(value, 11);
}

String toString(unsigned long value)
{
    // Twenty digits hold the largest 64-bit value, 18446744073709551615; the signed overload needs
    // the same room for 19 digits and a minus.
    return written(value, 20);
}

String toString(long value)
{
    return written(value, 20);
}

String toString(unsigned short value)
{
    return written(value, 5);
}

String toString(short value)
{
    return written(value, 6);
}

String toString(unsigned char value)
{
    // to_chars treats unsigned char as a number, so 65 gives "65" and not "A".
    return written(value, 3);
}

String toString(const void* pointer)
{
    // Room for "0x" and sixteen hexadecimal digits.
    return printed("%p", pointer, 18);
}

String toString(unsigned int value, const char* format)
{
    return printed(format, value, 255);
}

String toString(bool value)
{
    // The literals last as long as the program, so plain views of them stay valid.
    return value ? String("true") : String("false");
}

String toString(const char* text)
{
    // A String built directly from the pointer would only view the caller's bytes; the copy lets
    // the result outlive them.
    return copy(text);
}

String toString(const unsigned short* text)
{
    return utf16toutf8(text);
}

String uint16ToHex(unsigned short value)
{
    return written(value, 4, 16);
}

String uint32ToHex(unsigned int value)
{
    return written(value, 8, 16);
}

String utf16toutf8(const unsigned short* text)
{
    return utf16(text, false);
}

String utf16tohtml(const unsigned short* text)
{
    return utf16(text, true);
}

String wildcard2regex(const String& pattern)
{
    // No anchors are added, so whether the whole name must match is up to the user of the
    // expression: "a*.tx?" becomes "a.*\.tx.".
    String out;
    unsigned int n = pattern.length();
    unsigned int i = 0;
    while (i < n) {
        char c = pattern[i++];
        switch (c) {
        case '*':
            out.append(".*");
            break;
        case '?':
            out.append('.');
            break;
        case '$': case '(': case ')': case '+': case '.':
        case '\\': case '^': case '{': case '|': case '}':
            out.append('\\', c);
            break;
        case '[':
            // A class: copied as it is up to its ']' (left for the next
            // round), a leading '^' and a first ']' included, '\' doubled.
            out.append('[');
            if (i < n && pattern[i] == '^') {
                out.append(pattern[i++]);
            }
            // A ']' in first place is a member of the class and must be copied before the loop,
            // which would take it for the end. In "[^]a]" the class therefore holds ']' and 'a'.
            if (i < n && pattern[i] == ']') {
                out.append(pattern[i++]);
            }
            for (; i < n && pattern[i] != ']'; ++i) {
                if (pattern[i] == '\\') {
                    out.append("\\\\");
                } else {
                    out.append(pattern[i]);
                }
            }
            // i now stands on the closing ']', which the next round copies through the default
            // case.
            break;
        default:
            out.append(c);
            break;
        }
    }
    return out;
}

bool checkIpv6(const String& text)
{
    CharSplitter groups(text, ':');
    // For an empty text length() gives 0 although next() still hands out one empty field.
    unsigned int fields = groups.length() == 0 ? 1 : groups.length();
    unsigned int skipped = 0;
    for (unsigned int g = 0; g < fields; ++g) {
        String group = groups.next();
        // Also keeps the group within the four characters that the buffer below can hold.
        if (group.length() >= 5) {
            return false;
        }
        if (!group.empty()) {
            // The group is a view whose next byte is usually the ':' and not a NUL, so sscanf
            // needs this copy; the zero fill supplies the terminator.
            char bytes[5] = {};
            for (unsigned int i = 0; i < group.length(); ++i) {
                bytes[i] = group[i];
            }
            unsigned int value = 0;
            if (!scanHex(bytes, value)) {
                return false;
            }
        } else if (g != 0 && g + 1 != fields) {
            // Only inner empty fields count, since a "::" at either end also leaves an empty first
            // or last field. "::1" splits into "", "", "1" and counts one; "1::2::3" counts two
            // and is refused.
            ++skipped;
        }
    }
    return skipped < 2;
}

}  // namespace z2iveroded
