#include "libs/xml/entities.h"

#include <cstring>

namespace z2iveroded {
namespace xml {
namespace detail {

namespace {

constexpr unsigned int longestBody = 8;

// The reference that replaces the byte c, or null when it stays; atEnd
// tells that c belongs to the blank run at one end of the value.
const char* referenceFor(char c, bool atEnd, const char* quotes)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return std::strchr(quotes, c) != nullptr ? "&quot;" : nullptr;
    case '\'':
        return std::strchr(quotes, c) != nullptr ? "&#39;" : nullptr;
    case '\0':
        return atEnd ? "&#0;" : nullptr;
    case '\t':
        return atEnd ? "&#9;" : nullptr;
    case '\n':
        return atEnd ? "&#10;" : nullptr;
    case '\r':
        return atEnd ? "&#13;" : nullptr;
    case ' ':
        return atEnd ? "&#32;" : nullptr;
    default:
        return nullptr;
    }
}

// Writes the UTF-8 form of code to out and returns its length.
unsigned int encodeUtf8(unsigned long code, char* out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The code of "#123" or "#x1F" (between "&" and ";"), or a value above the
// Unicode range when the body is not a number of that form.
unsigned long numericReference(const char* body, unsigned int n)
{
    constexpr unsigned long invalid = 0x110000;
    if (n < 2 || body[0] != '#') {
        return invalid;
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const unsigned int first = hex ? 2 : 1;
    if (first == n || n - first > 8) {
        return invalid;
    }
    unsigned long code = 0;
    for (unsigned int i = first; i < n; ++i) {
        const char c = body[i];
        unsigned long digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned long>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned long>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned long>(c - 'A' + 10);
        } else {
            return invalid;
        }
        code = code * (hex ? 16 : 10) + digit;
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return surrogate ? invalid : code;
}

// Writes the character of the reference body (the text between "&" and
// ";") to out and returns its length, or returns 0 when the body names none.
unsigned int referencedCharacter(const char* body, unsigned int n, char* out)
{
    struct Named {
        const char* name;
        char character;
    };
    static constexpr Named named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const Named& entry : named) {
        if (std::strlen(entry.name) == n && std::memcmp(entry.name, body, n) == 0) {
            out[0] = entry.character;
            return 1;
        }
    }
    const unsigned long code = numericReference(body, n);
    return code > 0x10FFFF ? 0 : encodeUtf8(code, out);
}

// A new block with room for n bytes and a NUL.
char* ownBlock(unsigned int n, MemoryBlock*& block)
{
    block = stringCreateBlock(n);
    return reinterpret_cast<char*>(block->array());
}

}  // namespace

String escape(const String& value, const char* quotes)
{
    const unsigned int length = value.length();
    // The bytes in [begin, end) lie between the blank runs at both ends.
    unsigned int begin = 0;
    while (begin < length && isTrimmed(value[begin])) {
        ++begin;
    }
    unsigned int end = length;
    while (end > begin && isTrimmed(value[end - 1])) {
        --end;
    }
    String out;
    bool changed = false;
    unsigned int copied = 0;
    for (unsigned int pos = 0; pos < length; ++pos) {
        const char* reference = referenceFor(value[pos], pos < begin || pos >= end, quotes);
        if (reference != nullptr) {
            out.append(value.array() + copied, pos - copied);
            out.append(reference);
            copied = pos + 1;
            changed = true;
        }
    }
    if (!changed) {
        return value;
    }
    out.append(value.array() + copied, length - copied);
    return out;
}

void trimBounds(const String& text, unsigned int& from, unsigned int& to)
{
    const char* bytes = text.array();
    while (from < to && isTrimmed(bytes[from])) {
        ++from;
    }
    while (to > from && isTrimmed(bytes[to - 1])) {
        --to;
    }
}

String decode(const String& text, unsigned int from, unsigned int to, NodeArena* arena)
{
    const char* bytes = text.array();
    const char* amp = static_cast<const char*>(std::memchr(bytes + from, '&', to - from));
    // The decoded form is never longer than the text: every reference is
    // longer than the UTF-8 bytes of its character.
    MemoryBlock* block = nullptr;
    char* out = nullptr;
    unsigned int written = 0;
    const char* copied = bytes + from;
    const char* const end = bytes + to;
    while (amp != nullptr) {
        // A reference body is short ("#x10FFFF" is the longest) and holds
        // no "&": look no further for its ";".
        const char* limit = static_cast<unsigned int>(end - amp - 1) < longestBody + 1 ? end : amp + 2 + longestBody;
        for (const char* p = amp + 1; p < limit && *p != '&'; ++p) {
            if (*p != ';') {
                continue;
            }
            char character[4];
            const unsigned int n = referencedCharacter(amp + 1, static_cast<unsigned int>(p - amp - 1), character);
            if (n != 0) {
                if (out == nullptr) {
                    out = arena != nullptr ? arena->valueSpace(to - from) : ownBlock(to - from, block);
                }
                std::memcpy(out + written, copied, static_cast<std::size_t>(amp - copied));
                written += static_cast<unsigned int>(amp - copied);
                std::memcpy(out + written, character, n);
                written += n;
                copied = p + 1;
            }
            break;
        }
        amp = static_cast<const char*>(std::memchr(amp + 1, '&', static_cast<std::size_t>(end - amp - 1)));
    }
    if (out == nullptr) {
        return text.range(from, to - from);
    }
    std::memcpy(out + written, copied, static_cast<std::size_t>(end - copied));
    written += static_cast<unsigned int>(end - copied);
    if (arena != nullptr) {
        return arena->keepValue(out, written);
    }
    out[written] = '\0';
    return String(out, written, block);
}

}  // namespace detail
}  // namespace xml
}  // namespace z2iveroded
