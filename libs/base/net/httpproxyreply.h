// Reading an HTTP proxy's reply header: the status, a redirection's
// location, the announced body length, the authentication scheme offered
// and an NTLM challenge. Pure functions over the header text; the HTTP
// connector does the reading and writing.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

class HttpProxyReply {
public:
    HttpProxyReply() = delete;

    // The largest body the connector discards before it gives up.
    static const unsigned int maxBody = 0x100000;

    enum Scheme { NONE = 0, BASIC = 1, DIGEST = 2, NTLM = 3 };

    // After the first blank and the blanks that follow it, the decimal
    // number there (0 when no digit follows; values above 999999 read as
    // 999999). False when the reply has no blank.
    static bool status(const String& reply, int& status);
    // The text after "location:" (any case) up to the next CR LF, or to the
    // end; false when there is none.
    static bool location(const String& reply, String& location);
    // The number after "content-length" (any case), its blanks and colons:
    // 0 when there is none or no digit follows. False when it is above
    // maxBody or does not fit 64 bits.
    static bool contentLength(const String& reply, unsigned int& length);
    // The first allowed scheme, NTLM before Digest before Basic, offered as
    // "Proxy-Authenticate: <scheme>" (any case, exactly one blank). For
    // Digest, challenge gets the reply from the word "Digest" to its end.
    static Scheme scheme(const String& reply, bool ntlm, bool digest, bool basic, String& challenge);
    // The trimmed Base64 after the first "Proxy-Authenticate" (its blanks,
    // colons and blanks) when it begins with "NTLM" and a CR LF follows;
    // false otherwise.
    static bool ntlmChallenge(const String& reply, String& token);
};

}  // namespace z2iveroded
