// Reads arbitrary bytes as an NTLM type 2 message and answers it with each
// kind of type 3 message: never reads outside the message, and a bad
// message is reported only by ENTLM.
#include "libs/base/net/ntlm.h"
#include "libs/base/net/proxyerrors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 16) {
        return 0;
    }
    Memory message;
    message.append(data, static_cast<unsigned int>(size));
    try {
        const NTLMType2Msg type2(message);
        const Memory& info = type2.getTargetInfo();
        if (!info.empty()) {
            if (size < 48) {
                std::abort();
            }
            const unsigned int offset = data[44] | (data[45] << 8) | (data[46] << 16) | (unsigned(data[47]) << 24);
            if (offset > size || info.size() > size - offset) {
                std::abort();
            }
        }
        const String challenge(message);
        const Credentials credentials("user", "password", "DOMAIN");
        for (bool v2 : {true, false}) {
            NTLM::setDefaultNtlmV2(v2);
            NTLM ntlm;
            if (ntlm.getType3Message(challenge, credentials, "host").size() < 72) {
                std::abort();
            }
        }
    } catch (const ENTLM&) {
    }
    return 0;
}
