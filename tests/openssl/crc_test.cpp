/*
 * Tests the CRC-32 code against table entries and known checksums, then compares CRC::compute with
 * a plain loop over CRCComputeByte on the same data.
 */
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

unsigned long byteWise(const unsigned char* data, std::size_t n)
{
    // The register starts with all 32 bits set and is inverted at the end, so no input at all
    // gives 0.
    unsigned long reg = 0xFFFFFFFFul;
    for (std::size_t i = 0; i < n; ++i) {
        CRCComputeByte(data[i], &reg);
    }
    return reg ^ 0xFFFFFFFFul;
}

// The multi-byte steps and the joined lanes of long inputs must agree with
// the byte-wise definition at every length and alignment, including the
// bytes after the last full step or block.
TEST(CrcTest, AgreesWithTheByteStepAtEveryLengthAndOffset)
{
    std::vector<unsigned char> data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
        // 1.
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
    }
    std::vector<std::size_t> lengths;
    // The step grows with n: every length up to 16, then 18, 20 and on in wider steps.
    for (std::size_t n = 0; n <= 300; n += 1 + n / 16) {
        lengths.push_back(n);
    }
    // The longest, 9990, ends at byte 9997 with offset 7, inside the 10000.
    for (std::size_t n : {3071, 3072, 3073, 3088, 6144, 6160, 9215, 9216, 9990}) {
        lengths.push_back(n);
    }
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n : lengths) {
            EXPECT_EQ(byteWise(data.data() + offset, n), CRC::compute(data.data() + offset, n)) << offset << " " << n;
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
