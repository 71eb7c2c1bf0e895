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

constexpr Slices slices = makeSlices();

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

}  // namespace

void CRCComputeByte(unsigned char byte, unsigned long* crc)
{
    *crc = (*crc >> 8) ^ CRCTable[(byte ^ *crc) & 0xFF];
}

unsigned long CRC::compute(const unsigned char* data, unsigned long n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (; n >= 16; n -= 16, data += 16) {
        crc = lookup(load32(data) ^ crc, 15) ^ lookup(load32(data + 4), 11) ^
              lookup(load32(data + 8), 7) ^ lookup(load32(data + 12), 3);
    }
    unsigned long reg = crc;
    for (; n > 0; --n) {
        CRCComputeByte(*data++, &reg);
    }
    return reg ^ 0xFFFFFFFFul;
}

}  // namespace tls
}  // namespace z2iveroded
