// Reads numbers from arbitrary text in arbitrary bases: never crashes, and
// agrees with the standard library where the two define the same result.
#include "libs/base/string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace z2iveroded;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool allDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096) {
        return 0;
    }
    // The first byte picks the base (0 to 40, beyond the letters' range too).
    int base = data[0] % 41;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<char> exact(text.begin(), text.end());
    unsigned int n = static_cast<unsigned int>(exact.size());
    // An empty vector has no data pointer; a String never views null.
    String s(exact.empty() ? "" : exact.data(), n);

    unsigned int u32 = toUint32(s, base);
    unsigned long u64 = toUint64(s, base);
    toUint16(s, base);
    toLong(s, base);
    toInt32(s, base);
    toInt16(s, base);
    to<unsigned int>(exact.data(), n, base);
    to<short>(exact.data(), n, base);
    check(toUint32(text.c_str(), base) == u32 || std::memchr(text.data(), 0, text.size()) != nullptr);
    check(static_cast<unsigned int>(u64) == u32);
    smartIntConversion(exact.data(), n, -1);
    hexToUint32(s);
    hexToUint32(text.c_str());
    checkIpv6(s);
    wildcard2regex(s);

    if (!text.empty() && text.size() <= 19 && allDigits(text)) {
        check(u64 == std::strtoull(text.c_str(), nullptr, 10) || base != 10);
        check(smartIntConversion(exact.data(), n, -1) ==
              static_cast<int>(static_cast<unsigned int>(std::strtoull(text.c_str(), nullptr, 10))));
    }
    // Written numbers read back.
    String written = toString(u64);
    check(toUint64(written, 10) == u64);
    check(toInt32(toString(static_cast<int>(u32)), 10) == static_cast<int>(u32));
    check(hexToUint32(uint32ToHex(u32)) == u32);

    std::vector<unsigned short> units(n / 2 + 1, 0);
    for (unsigned int i = 0; i + 1 < n; i += 2) {
        units[i / 2] = static_cast<unsigned short>(static_cast<unsigned char>(exact[i]) |
                                                   static_cast<unsigned char>(exact[i + 1]) << 8);
    }
    utf16toutf8(units.data());
    utf16tohtml(units.data());
    return 0;
}
