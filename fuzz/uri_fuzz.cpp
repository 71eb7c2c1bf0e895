// Parses arbitrary text as a URI and composes it again; percent-encodes and
// decodes it. Never crashes, only a fragment with a line end is refused, and
// decoding undoes encoding.
#include "libs/http/uri.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    using namespace z2iveroded::http;
    if (size > 1 << 16) {
        return 0;
    }
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const String input = copy(bytes.data(), static_cast<unsigned int>(size));

    const unsigned int hash = input.find('#');
    const bool lineEndInFragment = hash != String::npos && input.findFirstOf("\r\n", hash) != String::npos;
    try {
        Uri uri = Uri::parse(input);
        if (lineEndInFragment) {
            std::abort();
        }
        uri.getFullUri();
        uri.setParameter(String("clientversion"), String("1"));
        uri.setScheme(String("https"));
        uri.getFullUri();
    } catch (const UriComponentException&) {
        if (!lineEndInFragment) {
            std::abort();
        }
    }
    if (Uri::decode(Uri::encode(input)) != input) {
        std::abort();
    }
    Uri::decode(input);
    return 0;
}
