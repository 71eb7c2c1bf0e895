/*
 * Holds the Base64 encoder and decoder to fixed vectors, lenient input, exact sizes, caller-owned
 * buffers and round trips, and then checks the line breaking of mimencode against the same
 * encoder. One table of plain and encoded pairs drives both directions. Results pass through two
 * helpers that copy String and Memory into std::string by explicit length, so that zero bytes
 * inside the data take part in the comparisons.
 */
#include "libs/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::string bytes(const Memory& m)
{
    return std::string(reinterpret_cast<const char*>(m.array()), m.length());
}

// The plain side is a std::string because a vector may hold zero bytes, which a C string would
// cut; the encoded side is pure text, so a pointer is enough.
struct Vector {
    std::string plain;
    const char* encoded;
};

// RFC 4648, section 10, and bytes from 0x80 up.
const Vector vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFF\xFE", "//4="},
    {std::string("\0\0\0", 3), "AAAA"},
    {"\xFB\xFF\xBF", "+/+/"},
};

TEST(Base64, EncodesKnownVectors)
{
    for (const auto& v : vectors) {
        String encoded = Base64::encode(v.plain.data(), static_cast<unsigned int>(v.plain.size()));
        EXPECT_EQ(v.encoded, text(encoded)) << v.encoded;
        // The size must match exactly here, padding included: an upper bound would not pass.
        EXPECT_EQ(Base64::sizeEncode(static_cast<unsigned int>(v.plain.size())), encoded.length());
    }
    EXPECT_EQ("Zm9v", text(Base64::encode("foo")));
    EXPECT_EQ("Zm9v", text(Base64::encode(String("foo"))));
    EXPECT_EQ("Zm9v", text(Base64::encode(Memory(String("foo")))));
    EXPECT_TRUE(Base64::encode("", 0u).empty());
}

TEST(Base64, EncodesIntoACallerBuffer)
{
    // Five bytes encode to eight characters, which leaves out[8] for the terminator.
    char out[9] = "........";
    Base64::encode("fooba", out, 5);
    EXPECT_EQ("Zm9vYmE=", std::string(out, 8));
    EXPECT_EQ('\0', out[8]);
}

TEST(Base64, SizeOfEncodedText)
{
    EXPECT_EQ(0u, Base64::sizeEncode(0));
    EXPECT_EQ(4u, Base64::sizeEncode(1));
    EXPECT_EQ(4u, Base64::sizeEncode(3));
    EXPECT_EQ(8u, Base64::sizeEncode(4));
}

TEST(Base64, DecodesKnownVectors)
{
    for (const auto& v : vectors) {
        EXPECT_EQ(v.plain, bytes(Base64::decode(v.encoded))) << v.encoded;
        EXPECT_EQ(v.plain, bytes(Base64::decode(String(v.encoded)))) << v.encoded;
    }
    EXPECT_TRUE(Base64::decode("", 0u).empty());
}

struct DecodeCase {
    const char* description;
    std::string input;
    std::string expected;
};

TEST(Base64, DecodesLeniently)
{
    // A byte outside the alphabet counts as the six bits 111111: "Z!9v" gives 011001 111111 111101
    // 101111, which regroups to 0x67 0xFF 0x6F, "g\xFFo". The NUL case works the same way. A lone
    // last character holds six bits, too few for a byte, and yields nothing.
    const DecodeCase cases[] = {
        {"blanks between characters", "Zm 9v\r\nYm\tFy", "foobar"},
        {"blanks at the end", "Zm9v \n", "foo"},
        {"line feeds every few groups", "Zm9v\nYmFy\n", "foobar"},
        {"unpadded, three characters", "Zm8", "fo"},
        {"unpadded, two characters", "Zg", "f"},
        {"lone last character", "Zm9vY", "foo"},
        {"padding ends the text", "Zg==Zm9v", "f"},
        {"padding in the fourth place ends it", "Zm8=Zm9v", "fo"},
        {"blanks before the padding", "Zg =", "f"},
        {"foreign bytes still decode", "Z!9v", "g\xFFo"},
        {"only blanks", " \r\n\t", ""},
        {"NUL inside the text", std::string("Zm\0v", 4), "fo\xEF"},
    };
    for (const auto& c : cases) {
        Memory decoded = Base64::decode(c.input.data(), static_cast<unsigned int>(c.input.size()));
        EXPECT_EQ(c.expected, bytes(decoded)) << c.description;
    }
}

TEST(Base64, SizeOfDecodedTextCoversUnpaddedText)
{
    // Each character carries six bits and only whole bytes count: 3 characters hold 18 bits, so 2
    // bytes, while a single one holds none.
    EXPECT_EQ(6u, Base64::sizeDecode(8));
    EXPECT_EQ(2u, Base64::sizeDecode(3));
    EXPECT_EQ(1u, Base64::sizeDecode(2));
    EXPECT_EQ(0u, Base64::sizeDecode(1));
    EXPECT_EQ(0u, Base64::sizeDecode(0));
    // Every prefix of a long text decodes into no more than that.
    std::string encoded = text(Base64::encode("The quick brown fox jumps over the lazy dog"));
    // The prefixes end at every place within a group. The bound is not always reached: the full 60
    // characters include padding and decode to 43 bytes, while the size allows 45.
    for (unsigned int n = 0; n <= encoded.size(); ++n) {
        EXPECT_LE(Base64::decode(encoded.data(), n).length(), Base64::sizeDecode(n)) << n;
    }
}

TEST(Base64, CallerBufferGetsAtMostItsSize)
{
    const char* encoded = "Zm9vYmFy";
    for (unsigned int capacity = 0; capacity <= 6; ++capacity) {
        // Four guard bytes follow the capacity, so a write past it shows as a changed '#'.
        // Capacities such as 4 also make the decoder stop in the middle of a group, after "foob".
        std::vector<char> out(capacity + 4, '#');
        unsigned int written = Base64::decode(encoded, out.data(), 8, capacity);
        EXPECT_EQ(capacity, written);
        EXPECT_EQ(std::string("foobar", capacity), std::string(out.data(), written));
        EXPECT_EQ(std::string(4, '#'), std::string(out.data() + capacity, 4)) << capacity;
    }
    char out[3];
    EXPECT_EQ(2u, Base64::decode("Zm8", out, 3, Base64::sizeDecode(3)));
    EXPECT_EQ("fo", std::string(out, 2));
}

TEST(Base64, RoundTripsEveryLengthAndByte)
{
    std::string plain;
    for (unsigned int i = 0; i < 300; ++i) {
        // The text grows by one byte per pass, giving lengths 1 to 300. As 7 is odd, the first 256
        // passes produce each byte value once.
        plain += static_cast<char>((i * 7 + 3) & 0xFF);
        String encoded = Base64::encode(plain.data(), static_cast<unsigned int>(plain.size()));
        ASSERT_EQ(plain, bytes(Base64::decode(encoded))) << i;
    }
}

TEST(Base64, NospaceStopsAtTheBound)
{
    // The result is the index of the first character that is not blank, or the bound when there is
    // none. With start equal to bound it is the start, even though a blank stands there.
    EXPECT_EQ(3u, nospace(" \r\nx", 0, 4));
    EXPECT_EQ(2u, nospace("  ", 0, 2));
    EXPECT_EQ(1u, nospace("a b", 1, 1));
}

TEST(Base64, Write64PadsShortGroups)
{
    String out;
    // The last argument is how many bytes of the group are missing, and so how many '=' end it.
    // The calls append to one string; 0xFF alone splits into 111111 and 110000, "/w".
    write64(out, 'f', 'o', 'o', 0);
    write64(out, 'f', 'o', 0, 1);
    write64(out, 0xFF, 0, 0, 2);
    EXPECT_EQ("Zm9vZm8=/w==", text(out));
}

TEST(Mimencode, BreaksLinesAtSeventyTwoCharacters)
{
    // 54 bytes make 18 groups, exactly 72 characters, so the line feed is the 73rd. Byte 55 has to
    // open a second line, and no empty line may follow a full one.
    std::string b54(54, 'a');
    std::string b55(55, 'a');
    String line54 = String(b54.data(), 54).mimencode();
    EXPECT_EQ(73u, line54.length());
    EXPECT_EQ(text(Base64::encode(b54.data(), 54)) + "\n", text(line54));

    String line55 = String(b55.data(), 55).mimencode();
    EXPECT_EQ(text(Base64::encode(b54.data(), 54)) + "\nYQ==\n", text(line55));
    EXPECT_TRUE(String().mimencode().empty());
    EXPECT_EQ("Zm8=\n", text(String("fo").mimencode()));

    std::string big(1000, '\x5A');
    String lines = String(big.data(), 1000).mimencode();
    std::string all = text(lines);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // The last line needs its line feed too, although it is shorter: 1000 bytes give 1336
        // characters, 18 full lines and one of 40.
        ASSERT_NE(std::string::npos, end);
        EXPECT_LE(end - start, 72u);
        start = end + 1;
    }
    EXPECT_EQ(big, bytes(Base64::decode(lines)));
}

}  // namespace
}  // namespace z2iveroded
