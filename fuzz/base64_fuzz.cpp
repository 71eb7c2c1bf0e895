// Decodes arbitrary text: the decoder must stay inside the text and inside
// the output it was given, and what it encodes must decode back.
#include "libs/base/base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 20) {
        return 0;
    }
    // A copy of exactly the input's size, so reading past it is caught.
    std::vector<char> input(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    unsigned int n = static_cast<unsigned int>(size);

    Memory decoded = Base64::decode(input.data(), n);
    if (decoded.length() > Base64::sizeDecode(n)) {
        std::abort();
    }
    // A caller buffer of every size up to the full one gets a prefix.
    unsigned int capacity = size == 0 ? 0 : data[0] % (Base64::sizeDecode(n) + 1);
    std::vector<char> out(capacity);
    unsigned int written = Base64::decode(input.data(), out.data(), n, capacity);
    if (written > capacity || (written != 0 && std::memcmp(out.data(), decoded.array(), written) != 0)) {
        std::abort();
    }

    String encoded = Base64::encode(input.data(), n);
    if (encoded.length() != Base64::sizeEncode(n)) {
        std::abort();
    }
    Memory back = Base64::decode(encoded);
    if (back.length() != n || (n != 0 && std::memcmp(back.array(), input.data(), n) != 0)) {
        std::abort();
    }
    Memory lines = Base64::decode(String(input.empty() ? "" : input.data(), n).mimencode());
    if (lines.length() != n || (n != 0 && std::memcmp(lines.array(), input.data(), n) != 0)) {
        std::abort();
    }
    return 0;
}
