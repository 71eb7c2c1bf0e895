#include "libs/base/base64.h"

#include <cstring>

namespace z2iveroded {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bit 24 marks a byte outside the alphabet in the shifted tables below.
constexpr unsigned int foreign = 1u << 24;

// The decoding tables: entry c of m_shifted[i] holds the 6-bit value of c
// moved to its place in a group of four characters (i = 0 is the first),
// or `foreign`; m_value holds the plain value, 0xFF for foreign bytes.
struct DecodeTables {
    unsigned char m_value[256];
    unsigned int m_shifted[4][256];

    constexpr DecodeTables() : m_value(), m_shifted()
    {
        for (unsigned int b = 0; b < 256; ++b) {
            m_value[b] = 0xFF;
            for (unsigned int i = 0; i < 4; ++i) {
                m_shifted[i][b] = foreign;
            }
        }
        for (unsigned int v = 0; v < 64; ++v) {
            unsigned char c = static_cast<unsigned char>(alphabet[v]);
            m_value[c] = static_cast<unsigned char>(v);
            for (unsigned int i = 0; i < 4; ++i) {
                m_shifted[i][c] = v << (18 - 6 * i);
            }
        }
    }
};

constexpr DecodeTables decodeTables;

// The two characters of every 12-bit value, so that three bytes encode
// with two lookups.
struct PairTable {
    char m_pair[4096][2];

    constexpr PairTable() : m_pair()
    {
        for (unsigned int i = 0; i < 4096; ++i) {
            m_pair[i][0] = alphabet[i >> 6];
            m_pair[i][1] = alphabet[i & 0x3F];
        }
    }
};

constexpr PairTable pairTable;

bool isBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

unsigned char valueOf(char c)
{
    return decodeTables.m_value[static_cast<unsigned char>(c)];
}

unsigned int shifted(unsigned int place, char c)
{
    return decodeTables.m_shifted[place][static_cast<unsigned char>(c)];
}

// Decodes one group the general way (blanks, '=' and foreign bytes
// included) and moves p and w on; false when the decoding ends.
bool decodeGroup(const char* data, unsigned int n, unsigned int& p, char* out, unsigned int& w,
                 unsigned int capacity)
{
    p = nospace(data, p, n);
    if (p >= n) {
        return false;
    }
    unsigned int k = valueOf(data[p++]);
    p = nospace(data, p, n);
    if (p >= n || w == capacity) {
        return false;  // a lone last character decodes to nothing
    }
    unsigned int l = valueOf(data[p++]);
    out[w++] = static_cast<char>((k << 2) | ((l >> 4) & 3));
    p = nospace(data, p, n);
    if (p >= n || data[p] == '=' || w == capacity) {
        return false;
    }
    unsigned int m = valueOf(data[p++]);
    out[w++] = static_cast<char>((l << 4) | ((m >> 2) & 0x0F));
    p = nospace(data, p, n);
    if (p >= n || data[p] == '=' || w == capacity) {
        return false;
    }
    unsigned int v = valueOf(data[p++]);
    out[w++] = static_cast<char>((m << 6) | v);
    return true;
}

// Encodes one group of count (1 to 3) bytes as four characters, padded.
void encodeGroup(const unsigned char* in, unsigned int count, char* out)
{
    unsigned int b1 = in[0];
    unsigned int b2 = count > 1 ? in[1] : 0;
    unsigned int b3 = count > 2 ? in[2] : 0;
    out[0] = alphabet[b1 >> 2];
    out[1] = alphabet[((b1 & 3) << 4) | (b2 >> 4)];
    out[2] = count > 1 ? alphabet[((b2 & 0x0F) << 2) | (b3 >> 6)] : '=';
    out[3] = count > 2 ? alphabet[b3 & 0x3F] : '=';
}

}  // namespace

unsigned int Base64::sizeEncode(unsigned int n)
{
    return n == 0 ? 0 : ((n - 1) / 3) * 4 + 4;
}

void Base64::encode(const char* data, char* out, unsigned int n)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    unsigned int i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        unsigned int group = static_cast<unsigned int>(in[i]) << 16 |
                             static_cast<unsigned int>(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, pairTable.m_pair[group >> 12], 2);
        std::memcpy(out + 2, pairTable.m_pair[group & 0xFFF], 2);
    }
    if (i < n) {
        encodeGroup(in + i, n - i, out);
    }
}

String Base64::encode(const char* data, unsigned int n)
{
    if (n == 0) {
        return String::null;
    }
    unsigned int size = sizeEncode(n);
    String out;
    encode(data, out.reserve(size), n);
    out.resize(size);
    return out;
}

String Base64::encode(const String& s)
{
    return encode(s.array(), s.length());
}

String Base64::encode(const Memory& m)
{
    return encode(reinterpret_cast<const char*>(m.array()), m.length());
}

String Base64::encode(const char* text)
{
    return encode(text, length(text));
}

unsigned int Base64::sizeDecode(unsigned int n)
{
    unsigned int rest = n % 4;
    return (n / 4) * 3 + (rest > 1 ? rest - 1 : 0);
}

unsigned int Base64::decode(const char* data, char* out, unsigned int n, unsigned int capacity)
{
    unsigned int p = 0;
    unsigned int w = 0;
    do {
        // Runs of four alphabet characters, the common case: one lookup per
        // character and one four-byte store per group (its last byte is
        // overwritten by the next group, hence one byte of room more).
        unsigned int groups = (n - p) / 4;
        unsigned int room = capacity - w > 3 ? (capacity - w - 1) / 3 : 0;
        if (groups < room) {
            room = groups;
        }
        if (room == 0) {
            continue;
        }
        const char* in = data + p;
        char* to = out + w;
        for (; room != 0; --room, in += 4, to += 3) {
            unsigned int group =
                shifted(0, in[0]) | shifted(1, in[1]) | shifted(2, in[2]) | shifted(3, in[3]);
            if ((group & foreign) != 0) {
                break;
            }
            unsigned char bytes[4] = {static_cast<unsigned char>(group >> 16),
                                      static_cast<unsigned char>(group >> 8),
                                      static_cast<unsigned char>(group), 0};
            std::memcpy(to, bytes, 4);
        }
        p = static_cast<unsigned int>(in - data);
        w = static_cast<unsigned int>(to - out);
    } while (p < n && decodeGroup(data, n, p, out, w, capacity));
    return w;
}

Memory Base64::decode(const char* data, unsigned int n)
{
    Memory out;
    if (n == 0) {
        return out;
    }
    unsigned int capacity = sizeDecode(n);
    char* bytes = reinterpret_cast<char*>(out.reserve(capacity));
    out.resize(decode(data, bytes, n, capacity));
    return out;
}

Memory Base64::decode(const String& s)
{
    return decode(s.array(), s.length());
}

Memory Base64::decode(const char* text)
{
    return decode(text, length(text));
}

unsigned int nospace(const char* text, unsigned int pos, unsigned int n)
{
    while (pos < n && isBlank(text[pos])) {
        ++pos;
    }
    return pos;
}

void write64(String& out, int b1, int b2, int b3, int pad)
{
    const unsigned char group[3] = {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2),
                                    static_cast<unsigned char>(b3)};
    char text[4];
    encodeGroup(group, pad == 2 ? 1 : (pad == 1 ? 2 : 3), text);
    out.append(text, 4);
}

String String::mimencode() const
{
    // 18 groups of three bytes make a line of 72 characters.
    const unsigned int groupsPerLine = 18;
    String out;
    if (m_length == 0) {
        return out;
    }
    unsigned int full = m_length / 3;
    out.reserve(Base64::sizeEncode(m_length) + full / groupsPerLine + 1);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_string);
    for (unsigned int g = 0; g < full; ++g, in += 3) {
        write64(out, in[0], in[1], in[2], 0);
        if ((g + 1) % groupsPerLine == 0) {
            out.append('\n');
        }
    }
    unsigned int rest = m_length % 3;
    if (rest != 0) {
        write64(out, in[0], rest == 2 ? in[1] : 0, 0, rest == 2 ? 1 : 2);
    }
    if (out[out.length() - 1] != '\n') {
        out.append('\n');
    }
    return out;
}

}  // namespace z2iveroded
