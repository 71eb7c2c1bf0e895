#include "libs/base/base64.h"

namespace z2iveroded {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character; 0xFF for every other byte, '=' and
// blanks included.
struct DecodeTable {
    unsigned char m_value[256];

    constexpr DecodeTable() : m_value()
    {
        for (unsigned int b = 0; b < 256; ++b) {
            m_value[b] = 0xFF;
        }
        for (unsigned int i = 0; i < 64; ++i) {
            m_value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        }
    }
};

constexpr DecodeTable decodeTable;

bool isBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

unsigned char valueOf(char c)
{
    return decodeTable.m_value[static_cast<unsigned char>(c)];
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
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[(group >> 12) & 0x3F];
        out[2] = alphabet[(group >> 6) & 0x3F];
        out[3] = alphabet[group & 0x3F];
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
    while (p < n) {
        // Four alphabet characters in a row: the common case, no blank, no '='.
        if (n - p >= 4 && capacity - w >= 3) {
            unsigned int k = valueOf(data[p]);
            unsigned int l = valueOf(data[p + 1]);
            unsigned int m = valueOf(data[p + 2]);
            unsigned int v = valueOf(data[p + 3]);
            if ((k | l | m | v) < 64) {
                unsigned int group = k << 18 | l << 12 | m << 6 | v;
                out[w] = static_cast<char>(group >> 16);
                out[w + 1] = static_cast<char>(group >> 8);
                out[w + 2] = static_cast<char>(group);
                w += 3;
                p += 4;
                continue;
            }
        }
        // One group the slow way, blanks, '=' and foreign bytes included.
        p = nospace(data, p, n);
        if (p >= n) {
            break;
        }
        unsigned int k = valueOf(data[p++]);
        p = nospace(data, p, n);
        if (p >= n) {
            break;  // a lone last character decodes to nothing
        }
        unsigned int l = valueOf(data[p++]);
        if (w == capacity) {
            break;
        }
        out[w++] = static_cast<char>((k << 2) | ((l >> 4) & 3));
        p = nospace(data, p, n);
        if (p >= n || data[p] == '=') {
            break;
        }
        unsigned int m = valueOf(data[p++]);
        if (w == capacity) {
            break;
        }
        out[w++] = static_cast<char>((l << 4) | ((m >> 2) & 0x0F));
        p = nospace(data, p, n);
        if (p >= n || data[p] == '=') {
            break;
        }
        unsigned int v = valueOf(data[p++]);
        if (w == capacity) {
            break;
        }
        out[w++] = static_cast<char>((m << 6) | v);
    }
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
