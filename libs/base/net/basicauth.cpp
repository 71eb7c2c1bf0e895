/*
 * Joins login, password and optional domain into one Base64 token, and finds such a token in a
 * header text for Credentials to split.
 */
#include "libs/base/net/basicauth.h"

#include "libs/base/base64.h"

namespace z2iveroded {

String BasicAuth::authenticate(const Credentials& credentials)
{
    return authenticate(credentials.getLogin(), credentials.getPassword(), credentials.getDomain());
}

String BasicAuth::authenticate(const String& login, const String& password)
{
    return String("Basic " + Base64::encode(String(login + ':' + password)));
}

String BasicAuth::authenticate(const String& login, const String& password, const String& domain)
{
    if (domain.empty()) {
        return authenticate(login, password);
    }
    // Domain "corp" and login "ann" become the user "corp\ann", which then takes the plain path.
    return authenticate(String(domain + '\\' + login), password);
}

bool BasicAuth::parse(const String& text, Credentials& credentials)
{
    static const char word[] = "basic ";
    const unsigned int found = text.findNoCase2(word);
    if (found == String::npos) {
        return false;
    }
    // sizeof counts the terminating zero, hence the - 1: a match at 21 puts the token at 27.
    credentials = Credentials(text.substr(found + sizeof word - 1));
    return true;
}

}  // namespace z2iveroded
