// The value of an HTTP authorization header for the Digest scheme (MD5,
// with or without qop "auth"): the challenge's parameters are read into a
// dictionary, the response digest is computed and the header value
// written. The "algorithm" of a challenge is ignored (MD5-sess is not
// supported). Stateless and re-entrant; only EDigestAuth leaves it.
#pragma once

#include "libs/base/dict.h"
#include "libs/base/net/credentials.h"
#include "libs/base/string.h"

namespace z2iveroded {

class DigestAuth {
public:
    // Parameter name to value, names case-sensitive as the challenge
    // writes them; an absent name reads as empty. Besides the challenge's
    // parameters, authenticate sets "nc", "cnonce", "methodname" and "uri".
    using Params = StringDict<String, NoMutex>;

    DigestAuth() = delete;

    static const char HEXADECIMAL[17];

    // "Digest " and the parameter list for one request with the given
    // method and digest URI. The user name is the login, or "domain/login"
    // when the domain is set. EDigestAuth for a challenge parameter
    // without a name.
    static String authenticate(const Credentials& credentials, const String& challenge, const String& method,
                               const String& uri);
    static String authenticate(const String& user, const String& password, const String& challenge,
                               const String& method, const String& uri);
    // The same from a dictionary that already holds the challenge's
    // parameters and the four entries above.
    static String authenticate(const Credentials& credentials, Params& params);
    static String authenticate(const String& user, const String& password, Params& params);

    // Adds the parameters of challenge ("Digest a=b, c=\"d\"..." up to its
    // first CR LF) to params, replacing values of names seen before.
    static void extractParams(const String& challenge, Params& params);
    // 32 hex digits: MD5 of the current time in milliseconds as decimal text.
    static String createCnonce();
    // The response digest, 32 lower-case hex digits.
    static String createDigest(const String& user, const String& password, Params& params);
    // The parameter list of the header value (without "Digest "); values
    // are inserted unchanged. The password is not used.
    static String createDigestHeader(const String& user, const String& password, Params& params,
                                     const String& response);
    // 16 digest bytes as 32 lower-case hex characters into out (no NUL).
    static void encode(const char* digest, char* out);
    // The text before the first blank (or all of it), lower-cased.
    static String extractScheme(const String& text);
};

}  // namespace z2iveroded
