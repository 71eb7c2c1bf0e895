/*
 * Picks values out of a proxy's reply header by searching the raw text for fixed words, without
 * splitting it into lines. The functions share no state and each search takes the first match.
 * Results go out through reference parameters, with the return value telling whether, or which,
 * match was usable.
 */
#include "libs/base/net/httpproxyreply.h"

namespace z2iveroded {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns text.length() when the text runs out, so callers test the position before reading there.
unsigned int skip(const String& text, unsigned int pos, char c)
{
    while (pos < text.length() && text[pos] == c) {
        ++pos;
    }
    return pos;
}

// Blanks, then colons, then blanks.
unsigned int skipSeparator(const String& text, unsigned int pos)
{
    return skip(text, skip(text, skip(text, pos, ' '), ':'), ' ');
}

}  // namespace

bool HttpProxyReply::status(const String& reply, int& status)
{
    const unsigned int blank = reply.find(' ');
    if (blank == String::npos) {
        return false;
    }
    const int ceiling = 999999;
    status = 0;
    for (unsigned int pos = skip(reply, blank, ' '); pos < reply.length() && isDigit(reply[pos]); ++pos) {
        // From 99999 on, a further digit pins the result to 999999, so the int cannot overflow
        // however many digits come. "407" goes through 4 and 40 to 407.
        status = status >= ceiling / 10 ? ceiling : status * 10 + (reply[pos] - '0');
    }
    return true;
}

bool HttpProxyReply::location(const String& reply, String& location)
{
    static const char word[] = "location:";
    const unsigned int found = reply.findNoCase2(word);
    if (found == String::npos) {
        return false;
    }
    // sizeof counts the terminating zero, hence the minus one: 9 characters are skipped. A blank
    // after the colon stays in the result.
    const unsigned int start = found + sizeof word - 1;
    const unsigned int end = reply.find("\r\n", start);
    location = end == String::npos ? reply.substr(found) : reply.substr(start, end - start);
    return true;
}

bool HttpProxyReply::contentLength(const String& reply, unsigned int& length)
{
    static const char word[] = "content-length";
    length = 0;
    const unsigned int found = reply.findNoCase2(word);
    if (found == String::npos) {
        return true;
    }
    unsigned long long value = 0;
    for (unsigned int pos = skipSeparator(reply, found + sizeof word - 1);
         pos < reply.length() && isDigit(reply[pos]); ++pos) {
        value = value * 10 + static_cast<unsigned int>(reply[pos] - '0');
        // Tested after each digit, so value stays below 10 * maxBody + 10 and cannot wrap. 1048576
        // passes; 1048577 returns false with length still 0.
        if (value > maxBody) {
            return false;
        }
    }
    length = static_cast<unsigned int>(value);
    return true;
}

HttpProxyReply::Scheme HttpProxyReply::scheme(const String& reply, bool ntlm, bool digest, bool basic,
                                              String& challenge)
{
    if (ntlm && reply.findNoCase2("proxy-authenticate: ntlm") != String::npos) {
        return NTLM;
    }
    static const char digestWord[] = "proxy-authenticate: digest";
    const unsigned int found = reply.findNoCase2(digestWord);
    if (digest && found != String::npos) {
        // Skips the 20 characters before the scheme's word, which stays in the challenge.
        challenge = reply.substr(found + sizeof "proxy-authenticate: " - 1);
        return DIGEST;
    }
    if (basic && reply.findNoCase2("proxy-authenticate: basic") != String::npos) {
        return BASIC;
    }
    return NONE;
}

bool HttpProxyReply::ntlmChallenge(const String& reply, String& token)
{
    static const char word[] = "proxy-authenticate";
    const unsigned int found = reply.findNoCase2(word);
    if (found == String::npos) {
        return false;
    }
    const unsigned int start = skipSeparator(reply, found + sizeof word - 1);
    if (!reply.startsNoCase2("ntlm", 4, start)) {
        return false;
    }
    const unsigned int end = reply.find("\r\n", start + 4);
    if (end == String::npos) {
        return false;
    }
    // With "NTLM abcd" at start, end - start is 9, so the 5 characters " abcd" are taken and
    // trimmed to "abcd". A bare "NTLM" gives an empty token and still true.
    token = reply.substr(start + 4, end - start - 4).trim();
    return true;
}

}  // namespace z2iveroded
