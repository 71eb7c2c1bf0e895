/*
 * Derives a PIN from an identity text by hashing it twice; getPinCode feeds it an empty text, for
 * which the result is empty.
 */
#include "libs/base/tls/hardware.h"

#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/openssl/crc.h"
#include "libs/openssl/sha1_wrapper.h"

namespace z2iveroded {

String Hardware::getPinCode()
{
    return pinCodeOf(String());
}

String Hardware::pinCodeOf(const String& identity)
{
    if (identity.empty()) {
        log(LOG_TRACE, "Hardware", "getPinCode", "no hardware info retreived");
        return String();
    }
    const String digest = tls::sha1(identity).toHex();
    const unsigned long crc =
        tls::CRC::compute(reinterpret_cast<const unsigned char*>(digest.array()), digest.length());
    // Padded with spaces, not zeros: 0x1a2b becomes four spaces and 1a2b.
    return toString(static_cast<unsigned int>(crc & 0xFFFFFFFFu), "%8x");
}

}  // namespace z2iveroded
