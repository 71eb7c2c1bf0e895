// The value of an HTTP authorization header for the Basic scheme:
// "Basic " and the Base64 of "user:password", and the reverse reading of
// such a value into credentials. Stateless and re-entrant.
#pragma once

#include "libs/base/net/credentials.h"
#include "libs/base/string.h"

namespace z2iveroded {

class BasicAuth {
public:
    BasicAuth() = delete;

    // The user part is the login, or "domain\login" when the domain is set.
    static String authenticate(const Credentials& credentials);
    static String authenticate(const String& login, const String& password);
    // As the Credentials form, from three texts.
    static String authenticate(const String& login, const String& password, const String& domain);

    // Finds "basic " (any case) in text; when found, replaces credentials
    // with those of the Base64 token after it (see Credentials(token)) and
    // returns true whatever the token held. Otherwise false, credentials
    // unchanged.
    static bool parse(const String& text, Credentials& credentials);
};

}  // namespace z2iveroded
