#include "libs/openssl/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

unsigned long crcOf(const char* text)
{
    return CRC::compute(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

TEST(CrcTest, TableIsTheReflectedStandardTable)
{
    EXPECT_EQ(0ul, CRCTable[0]);
    EXPECT_EQ(0x77073096ul, CRCTable[1]);
    EXPECT_EQ(0x2D02EF8Dul, CRCTable[255]);
}

TEST(CrcTest, KnownChecksums)
{
    EXPECT_EQ(0xCBF43926ul, crcOf("123456789"));
    EXPECT_EQ(0ul, crcOf(""));
    EXPECT_EQ(0x352441C2ul, crcOf("abc"));
    EXPECT_EQ(0x414FA339ul, crcOf("The quick brown fox jumps over the lazy dog"));
}

// The multi-byte steps must agree with the byte-wise definition at every
// length and alignment, including the tail bytes after the last full step.
TEST(CrcTest, AgreesWithTheByteStepAtEveryLengthAndOffset)
{
    std::vector<unsigned char> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n + offset <= data.size(); n += 1 + n / 16) {
            unsigned long reg = 0xFFFFFFFFul;
            for (std::size_t i = 0; i < n; ++i) {
                CRCComputeByte(data[offset + i], &reg);
            }
            EXPECT_EQ(reg ^ 0xFFFFFFFFul, CRC::compute(data.data() + offset, n)) << offset << " " << n;
        }
    }
}

TEST(CrcTest, ResultKeepsTheUpperBitsZero)
{
    const unsigned char ones[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0ul, CRC::compute(ones, sizeof ones) >> 32);
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
