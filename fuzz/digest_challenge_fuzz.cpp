// Reads arbitrary text as a Digest challenge and answers it: never
// crashes, and a bad challenge is reported only by EDigestAuth.
#include "libs/base/net/digestauth.h"
#include "libs/base/net/proxyerrors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 16) {
        return 0;
    }
    const String challenge = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    try {
        const String value = DigestAuth::authenticate("user", "password", challenge, "CONNECT", "127.0.0.1:443");
        if (!value.starts("Digest username=\"user\", ")) {
            std::abort();
        }
    } catch (const EDigestAuth&) {
    }
    return 0;
}
