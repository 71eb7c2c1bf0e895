#include "libs/openssl/crc.h"

#include <cstdint>
#include <cstring>

namespace z2iveroded {
namespace tls {

namespace {

// Sixteen bytes per step ("slicing"): slices[k][b] is the register effect of
// byte b followed by k zero bytes, so sixteen independent lookups replace
// sixteen dependent single-byte steps. Every slice derives from CRCTable.
constexpr int sliceCount = 16;
using Slices = std::array<std::array<std::uint32_t, 256>, sliceCount>;

constexpr Slices makeSlices()
{
    Slices slices{};
    for (int b = 0; b < 256; ++b) {
        slices[0][b] = static_cast<std::uint32_t>(CRCTable[b]);
    }
    for (int k = 1; k < sliceCount; ++k) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t previous = slices[k - 1][b];
            slices[k][b] = (previous >> 8) ^ slices[0][previous & 0xFF];
        }
    }
    return slices;
}

alignas(64) constexpr Slices slices = makeSlices();

std::uint32_t load32(const unsigned char* p)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing reads little-endian words");
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::uint32_t lookup(std::uint32_t word, int slice)
{
    return slices[slice][word & 0xFF] ^ slices[slice - 1][(word >> 8) & 0xFF] ^
           slices[slice - 2][(word >> 16) & 0xFF] ^ slices[slice - 3][word >> 24];
}

std::uint32_t step16(std::uint32_t reg, const unsigned char* data)
{
    return lookup(load32(data) ^ reg, 15) ^ lookup(load32(data + 4), 11) ^ lookup(load32(data + 8), 7) ^
           lookup(load32(data + 12), 3);
}

// Polynomials modulo the CRC polynomial, reflected (bit 31 is x^0).
constexpr std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) {
            product ^= b;
        }
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

// x^(8n): appending n zero bytes to a message multiplies its CRC by it.
constexpr std::uint32_t shiftBytes(unsigned long n)
{
    std::uint32_t result = 1u << 31;
    for (std::uint32_t square = 1u << 23; n != 0; n >>= 1, square = multiplyModulo(square, square)) {
        if (n & 1) {
            result = multiplyModulo(square, result);
        }
    }
    return result;
}

// Long inputs go in blocks of three lanes, each a separate CRC over its own
// third, so that three dependency chains run side by side; the lanes are
// then joined as zlib's crc32_combine does: crc(A B) = crc(A) x^(8|B|) +
// crc(B), on final (inverted) values.
constexpr unsigned long laneSize = 1024;
constexpr std::uint32_t laneShift = shiftBytes(laneSize);

std::uint32_t lanes(std::uint32_t reg, const unsigned char* data)
{
    std::uint32_t first = reg;
    std::uint32_t second = 0xFFFFFFFFu;
    std::uint32_t third = 0xFFFFFFFFu;
    for (unsigned long i = 0; i < laneSize; i += 16) {
        first = step16(first, data + i);
        second = step16(second, data + laneSize + i);
        third = step16(third, data + 2 * laneSize + i);
    }
    const std::uint32_t joined = multiplyModulo(laneShift, ~first) ^ ~second;
    return ~(multiplyModulo(laneShift, joined) ^ ~third);
}

}  // namespace

void CRCComputeByte(unsigned char byte, unsigned long* crc)
{
    *crc = (*crc >> 8) ^ CRCTable[(byte ^ *crc) & 0xFF];
}

unsigned long CRC::compute(const unsigned char* data, unsigned long n)
{
    std::uint32_t reg = 0xFFFFFFFFu;
    for (; n >= 3 * laneSize; n -= 3 * laneSize, data += 3 * laneSize) {
        reg = lanes(reg, data);
    }
    for (; n >= 16; n -= 16, data += 16) {
        reg = step16(reg, data);
    }
    unsigned long tail = reg;
    for (; n > 0; --n) {
        CRCComputeByte(*data++, &tail);
    }
    return tail ^ 0xFFFFFFFFul;
}

}  // namespace tls
}  // namespace z2iveroded
