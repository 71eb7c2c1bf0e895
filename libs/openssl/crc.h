// CRC-32 of zip archives (reflected polynomial 0xEDB88320, register preset
// to all ones, result inverted), over the standard 256-entry table.
#pragma once

#include <array>

namespace z2iveroded {
namespace tls {

namespace detail {

constexpr std::array<unsigned long, 256> makeCrcTable()
{
    std::array<unsigned long, 256> table{};
    for (unsigned long i = 0; i < 256; ++i) {
        unsigned long c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320ul : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

}  // namespace detail

// Entry i is the register after eight reflected shifts of i. Built at
// compile time, so it is usable before any constructor runs.
inline constexpr std::array<unsigned long, 256> CRCTable = detail::makeCrcTable();

// One table step: the register takes in one more byte.
void CRCComputeByte(unsigned char byte, unsigned long* crc);

class CRC {
public:
    // The CRC-32 of n bytes in the low 32 bits, the upper bits zero.
    static unsigned long compute(const unsigned char* data, unsigned long n);
};

}  // namespace tls
}  // namespace z2iveroded
