/*
 * Answers an HTTP Digest challenge: the challenge text is split into a dictionary of parameters,
 * the client's own entries are added, and the response hash and header text are both built from
 * that dictionary. The dictionary is the only state passed between the steps, so it must be
 * complete before the hash is computed. The hash and the header read the same entries and apply
 * the same qop test, because the server recomputes the hash from what the header tells it. A
 * character-driven scanner does the splitting and throws on a parameter without a name.
 */
#include "libs/base/net/digestauth.h"

#include "libs/base/net/authsources.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/openssl/md5_wrapper.h"

#include <cstdio>

namespace z2iveroded {

// Indexed by a value from 0 to 15; the 17th element is the terminating NUL. The digits must stay
// lower-case, since hex text from here is itself hashed again in createDigest.
const char DigestAuth::HEXADECIMAL[17] = "0123456789abcdef";

namespace {

String hexMd5(const String& text)
{
    const Memory digest = tls::md5(text);
    // Exactly two characters for each of the 16 digest bytes. encode writes no NUL, so the length
    // is passed explicitly below.
    char hex[32];
    DigestAuth::encode(reinterpret_cast<const char*>(digest.array()), hex);
    return String(hex, sizeof hex).clone();
}

// Both overloads taking Credentials go through here, so the name that is hashed and the name in
// the header agree, such as "corp/joe" for domain "corp" and login "joe".
String userOf(const Credentials& credentials)
{
    if (credentials.getDomain().empty()) {
        return credentials.getLogin();
    }
    return String(credentials.getDomain() + '/' + credentials.getLogin());
}

// Reads "name=value, name=\"quoted, value\", ..." one character at a time.
class ParamScanner {
public:
    explicit ParamScanner(DigestAuth::Params& params) : m_params(params) {}

    void feed(char c)
    {
        switch (m_state) {
        case NAME:
            if (c == '=') {
                m_name = m_buffer.trim().clone();
                m_buffer.clear();
                m_state = VALUE;
            } else if (c == ',') {
                // A name without "=" is stored with an empty value, which is why the buffer is
                // emptied before complete() reads it.
                m_name = m_buffer.trim().clone();
                m_buffer.clear();
                complete();
            } else {
                m_buffer += c;
            }
            break;
        case VALUE:
            if (c == ',') {
                complete();
            } else if (m_buffer.empty() && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                // blanks before a value are dropped
            } else {
                // A quote opens a quoted section only as the first character of the value; later
                // ones are ordinary text. It stays in the buffer, so the buffer is no longer empty
                // and blanks inside the quotes are kept.
                if (m_buffer.empty() && c == '"') {
                    m_state = QUOTED;
                }
                m_buffer += c;
            }
            break;
        case QUOTED:
            m_buffer += c;
            // The closing quote does not end the parameter; the next comma or finish() does. In
            // qop="auth,auth-int" the inner comma is therefore plain text.
            if (c == '"') {
                m_state = VALUE;
            }
            break;
        }
    }

    // A name or value still pending completes its parameter; only blanks
    // after the separator of the last parameter add nothing.
    void finish()
    {
        if (m_state == NAME) {
            if (m_buffer.trim().empty()) {
                return;
            }
            m_name = m_buffer.trim().clone();
            m_buffer.clear();
        }
        complete();
    }

private:
    enum State { NAME, VALUE, QUOTED };

    void complete()
    {
        // Reached with an empty name by "a=1,,b=2" at the second comma, or by "=x" once its value
        // ends. Parameters completed earlier, here a, are already in the dictionary when this
        // throws.
        if (m_name.empty()) {
            throw EDigestAuth("EDigestAuth", __FILE__, __LINE__);
        }
        String value = m_buffer.trim();
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one. An unterminated value such as "abc with no end quote keeps its leading quote.
        if (value.length() >= 2 && value[0] == '"' && value[value.length() - 1] == '"') {
            value = value.substr(1, value.length() - 2);
        }
        m_params.insert(m_name, value.clone());
        m_name.clear();
        m_buffer.clear();
        m_state = NAME;
    }

    DigestAuth::Params& m_params;
    State m_state = NAME;
    String m_name;
    // Raw characters of the name or value being read, surrounding quotes included; emptied at each
    // change between the two.
    String m_buffer;
};

}  // namespace

String DigestAuth::authenticate(const Credentials& credentials, const String& challenge, const String& method,
                                const String& uri)
{
    return authenticate(userOf(credentials), credentials.getPassword(), challenge, method, uri);
}

String DigestAuth::authenticate(const String& user, const String& password, const String& challenge,
                                const String& method, const String& uri)
{
    Params params;
    extractParams(challenge, params);
    // These go in after the challenge's parameters so that they replace entries of the same name
    // sent by the server.
    params.insert(global("nc"), global("00000001"));
    params.insert(global("cnonce"), createCnonce());
    params.insert(global("methodname"), method);
    params.insert(global("uri"), uri);
    return authenticate(user, password, params);
}

String DigestAuth::authenticate(const Credentials& credentials, Params& params)
{
    return authenticate(userOf(credentials), credentials.getPassword(), params);
}

String DigestAuth::authenticate(const String& user, const String& password, Params& params)
{
    const String response = createDigest(user, password, params);
    return String("Digest " + createDigestHeader(user, password, params, response));
}

void DigestAuth::extractParams(const String& challenge, Params& params)
{
    // Whatever precedes the first blank is skipped without being checked. A challenge with no
    // blank has no parameters and leaves params as it was.
    const unsigned int blank = challenge.find(' ');
    if (blank == String::npos) {
        return;
    }
    unsigned int end = challenge.find("\r\n", blank + 1);
    if (end == String::npos) {
        end = challenge.length();
    }
    ParamScanner scanner(params);
    for (unsigned int i = blank + 1; i < end; ++i) {
        scanner.feed(challenge[i]);
    }
    scanner.finish();
}

String DigestAuth::createCnonce()
{
    char decimal[24];
    // An unsigned long of 64 bits has at most 20 digits, so the text and its NUL fit in 24 bytes.
    // The returned count leaves out the NUL, which must not be hashed.
    const int n = std::snprintf(decimal, sizeof decimal, "%lu", detail::authSources().milliseconds());
    return hexMd5(String(decimal, static_cast<unsigned int>(n)));
}

String DigestAuth::createDigest(const String& user, const String& password, Params& params)
{
    // Any non-empty qop, for example "auth,auth-int", selects the form with nc and cnonce and is
    // answered as "auth", the literal that createDigestHeader also sends.
    const bool withQop = !params["qop"].empty();
    const String ha1 = hexMd5(user + ':' + params["realm"] + ':' + password);
    const String ha2 = hexMd5(params["methodname"] + ':' + params["uri"]);
    if (withQop) {
        return hexMd5(ha1 + ':' + params["nonce"] + ':' + params["nc"] + ':' + params["cnonce"] + ":auth:" + ha2);
    }
    return hexMd5(ha1 + ':' + params["nonce"] + ':' + ha2);
}

// Has to be given the same user and params as createDigest, unchanged in between.
String DigestAuth::createDigestHeader(const String& user, const String&, Params& params, const String& response)
{
    const bool withQop = !params["qop"].empty();
    String header;
    header += "username=\"" + user + '"';
    header += ", realm=\"" + params["realm"] + '"';
    header += ", nonce=\"" + params["nonce"] + '"';
    header += ", uri=\"" + params["uri"] + '"';
    if (withQop) {
        header += ", qop=\"auth\"";
    }
    header += ", algorithm=\"MD5\"";
    if (withQop) {
        // Sent without quotes, and with the same text that went into the hash.
        header += ", nc=" + params["nc"];
        header += ", cnonce=\"" + params["cnonce"] + '"';
    }
    header += ", response=\"" + response + '"';
    const String opaque = params["opaque"];
    if (!opaque.empty()) {
        header += ", opaque=\"" + opaque + '"';
    }
    return header;
}

void DigestAuth::encode(const char* digest, char* out)
{
    for (int i = 0; i < 16; ++i) {
        // Without the cast, a byte such as 0xA7 would be negative where char is signed, and the
        // shift would give an index below zero. As unsigned it yields 10 and 7, hence "a7".
        const unsigned char byte = static_cast<unsigned char>(digest[i]);
        out[2 * i] = HEXADECIMAL[byte >> 4];
        out[2 * i + 1] = HEXADECIMAL[byte & 0x0F];
    }
}

// "Digest realm=..." gives "digest", so callers can compare without regard to case; text starting
// with a blank gives an empty string.
String DigestAuth::extractScheme(const String& text)
{
    const unsigned int blank = text.find(' ');
    return (blank == String::npos ? text : text.substr(0, blank)).lower();
}

}  // namespace z2iveroded
