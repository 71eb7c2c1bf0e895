// The PIN that protects user certificate files rewritten from a default
// password: derived from a hardware identity. This system has no source of
// one, so the PIN is empty.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class Hardware {
public:
    Hardware() = delete;

    // The PIN of this machine's identity (none here: empty, after a TRACE
    // line on every call).
    static String getPinCode();
    // The PIN of an identity text: the CRC-32 of the lower-case hex SHA-1
    // of its bytes, as "%8x"; empty for an empty identity.
    static String pinCodeOf(const String& identity);
};

}  // namespace z2iveroded
