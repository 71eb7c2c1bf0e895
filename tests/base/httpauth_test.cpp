/*
 * Checks the values built for Basic and Digest authentication and the parsing of what the other
 * side sends. For Digest, extractParams() turns a challenge into a name-to-value map, the client's
 * own entries are added to it, and createDigest() or authenticate() work from that map. The tests
 * follow this path either step by step with a map they fill, or through the authenticate()
 * overloads that take the challenge text and do the filling themselves. Where the clock or other
 * changing input matters, it is fixed first.
 */
#include "libs/base/base64.h"
#include "libs/base/net/basicauth.h"
#include "libs/base/net/digestauth.h"
#include "libs/base/net/proxyerrors.h"

#include "tests/base/authsources_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

// Copies by length and not up to a terminator, so a stray NUL byte would show up in a comparison.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Six is the length of "Basic " with its blank; what follows is the Base64 token.
std::string decodedToken(const String& value)
{
    EXPECT_EQ(0u, value.find("Basic "));
    return text(String(Base64::decode(value.substr(6))));
}

TEST(BasicAuth, EncodesUserColonPassword)
{
    // An empty domain adds no backslash, and an empty password still keeps the colon, as in
    // "bob:".
    EXPECT_EQ("alice:secret", decodedToken(BasicAuth::authenticate(Credentials("alice", "secret", ""))));
    EXPECT_EQ("CORP\\alice:secret", decodedToken(BasicAuth::authenticate(Credentials("alice", "secret", "CORP"))));
    EXPECT_EQ("bob:", decodedToken(BasicAuth::authenticate("bob", "")));
    EXPECT_EQ("bob:pw", decodedToken(BasicAuth::authenticate("bob", "pw", "")));
    EXPECT_EQ("D\\bob:pw", decodedToken(BasicAuth::authenticate("bob", "pw", "D")));
    // Compares the encoded form itself, since decoding with the same library could hide an error
    // that encoding and decoding share.
    EXPECT_EQ("Basic YWxhZGRpbjpvcGVuc2VzYW1l", text(BasicAuth::authenticate("aladdin", "opensesame")));
}

TEST(BasicAuth, ParseFindsTheWordAnywhereInAnyCase)
{
    // Filled beforehand, so that the check after the two refused values shows a failed parse
    // leaves the login as it was.
    Credentials credentials("keep", "me", "");
    EXPECT_FALSE(BasicAuth::parse("Digest realm=x", credentials));
    EXPECT_FALSE(BasicAuth::parse("Basic", credentials));  // no blank after the word
    EXPECT_EQ("keep", text(credentials.getLogin()));

    EXPECT_TRUE(BasicAuth::parse("Authorization: bAsIc " + Base64::encode(String("CORP\\al:pw")), credentials));
    EXPECT_EQ("al", text(credentials.getLogin()));
    EXPECT_EQ("CORP", text(credentials.getDomain()));
    EXPECT_EQ("pw", text(credentials.getPassword()));

    EXPECT_TRUE(BasicAuth::parse("basic !!!", credentials));  // true whatever the token held
    // The values from the successful parse above are gone: a token that yields no credentials
    // clears the old ones.
    EXPECT_TRUE(credentials.empty());
}

DigestAuth::Params rfc2617Params()
{
    DigestAuth::Params params;
    DigestAuth::extractParams("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                              params);
    // The challenge does not carry these four; the client supplies them. They are set by hand here
    // because the expected response depends on each one.
    params.insert(global("nc"), global("00000001"));
    params.insert(global("cnonce"), global("0a4f113b"));
    params.insert(global("methodname"), global("GET"));
    params.insert(global("uri"), global("/dir/index.html"));
    return params;
}

TEST(DigestAuth, ResponseMatchesRfc2617Example)
{
    DigestAuth::Params params = rfc2617Params();
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", text(DigestAuth::createDigest("Mufasa", "Circle Of Life", params)));
    // The offered list "auth,auth-int" comes back as plain "auth", MD5 is named although the
    // challenge gave no algorithm, and nc is the one value written without quotes.
    EXPECT_EQ("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=\"auth\", "
              "algorithm=\"MD5\", nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
              text(DigestAuth::authenticate("Mufasa", "Circle Of Life", params)));
}

TEST(DigestAuth, WithoutQopNeitherNcNorCnonceAndTheShortResponse)
{
    DigestAuth::Params params;
    DigestAuth::extractParams("Digest realm=\"r\", nonce=\"n\"", params);
    // Both are put in the map on purpose: their absence from the result then comes from the
    // missing qop and not from missing input.
    params.insert(global("nc"), global("00000001"));
    params.insert(global("cnonce"), global("c"));
    params.insert(global("methodname"), global("CONNECT"));
    params.insert(global("uri"), global("h:1"));
    // MD5(MD5("u:r:p"):n:MD5("CONNECT:h:1")), computed apart.
    EXPECT_EQ("Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"h:1\", algorithm=\"MD5\", "
              "response=\"535c81f86d94a8556918012a89718e8e\"",
              text(DigestAuth::authenticate("u", "p", params)));
}

TEST(DigestAuth, AuthenticateFillsCounterNonceMethodAndUri)
{
    z2test::FixedAuthSources fixed(0, 1234, 0);
    // The domain is joined to the login with a slash here, where Basic uses a backslash.
    const std::string value = text(DigestAuth::authenticate(Credentials("alice", "pw", "CORP"),
                                                            "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"",
                                                            "CONNECT", "127.0.0.1:443"));
    EXPECT_EQ(0u, value.find("Digest username=\"CORP/alice\", realm=\"r\", nonce=\"n\", uri=\"127.0.0.1:443\", "
                             "qop=\"auth\", algorithm=\"MD5\", nc=00000001, "
                             "cnonce=\"81dc9bdb52d04dc20036dbd8313ed055\", response=\""))
        << value;
    // The challenge had no opaque, so none may be sent back.
    EXPECT_EQ(std::string::npos, value.find("opaque"));
    // The same millisecond gives the same client nonce.
    EXPECT_EQ(text(DigestAuth::createCnonce()), text(DigestAuth::createCnonce()));
}

TEST(DigestAuth, ExtractParamsReadsNamesValuesAndQuotes)
{
    struct Case {
        const char* what;
        const char* challenge;
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        {"quoted comma stays", "Digest realm=\"a, b\", nonce=n", {{"realm", "a, b"}, {"nonce", "n"}}},
        {"blanks around", "Digest  realm =  \"r\" ,\tnonce=\t x ", {{"realm", "r"}, {"nonce", "x"}}},
        {"name without value", "Digest stale, realm=r", {{"stale", ""}, {"realm", "r"}}},
        {"pending name at the end", "Digest realm=r, stale", {{"realm", "r"}, {"stale", ""}}},
        {"trailing separator", "Digest realm=r, ", {{"realm", "r"}}},
        {"ends at CR LF", "Digest realm=r\r\nProxy-Connection: close", {{"realm", "r"}}},
        {"later value wins", "Digest a=1, a=2", {{"a", "2"}}},
        {"lone quote kept", "Digest a=\"", {{"a", "\""}}},
        {"text after the quotes", "Digest a=\"x\"y, b=c", {{"a", "\"x\"y"}, {"b", "c"}}},
        {"names are case-sensitive", "Digest Realm=R", {{"Realm", "R"}, {"realm", ""}}},
    };
    for (const Case& c : cases) {
        DigestAuth::Params params;
        DigestAuth::extractParams(c.challenge, params);
        for (const auto& entry : c.expected) {
            // A name that is not in the map reads as empty text, which is how the case-sensitivity
            // row shows that "Realm" does not fill "realm".
            EXPECT_EQ(entry.second, text(params[entry.first])) << c.what << ": " << entry.first;
        }
    }
}

TEST(DigestAuth, ChallengeWithoutBlankHasNoParameters)
{
    // Parameters begin after the first blank. This text has none, so realm=r is never reached, and
    // that is no error.
    DigestAuth::Params params;
    DigestAuth::extractParams("Digest,realm=r", params);
    EXPECT_EQ(0u, params.size());
}

TEST(DigestAuth, ParameterWithoutNameIsRefused)
{
    // A name is missing before an equals sign or between two commas. A separator with only blanks
    // after it is accepted, as the trailing separator row above shows.
    for (const char* challenge : {"Digest =x", "Digest a=b,,c=d", "Digest a=b, =c"}) {
        DigestAuth::Params params;
        EXPECT_THROW(DigestAuth::extractParams(challenge, params), EDigestAuth) << challenge;
        EXPECT_THROW(DigestAuth::authenticate("u", "p", challenge, "CONNECT", "h:1"), EDigestAuth) << challenge;
    }
}

TEST(DigestAuth, CapitalisedRealmLeavesRealmEmptyInTheValue)
{
    z2test::FixedAuthSources fixed(0, 1, 0);
    // Names are matched by case, so the lookup of realm finds nothing; the value is still built,
    // with an empty realm, and nothing is thrown.
    const std::string value = text(DigestAuth::authenticate("u", "p", "Digest Realm=\"R\", nonce=\"n\"", "CONNECT", "h:1"));
    EXPECT_NE(std::string::npos, value.find(", realm=\"\", ")) << value;
}

TEST(DigestAuth, EncodeAndScheme)
{
    // Small bytes such as 0x01 need their leading zero, and those from 0x80 up are negative where
    // char is signed, yet each must give exactly two digits.
    const unsigned char digest[16] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20,
                                      0x30, 0x40, 0x50, 0x60, 0x70, 0xa0, 0xb0, 0xc0};
    // Room for 32 digits and a terminator, which the zero fill provides in any case.
    char out[33] = {};
    DigestAuth::encode(reinterpret_cast<const char*>(digest), out);
    EXPECT_STREQ("00017f80feff10203040506070a0b0c0", out);
    EXPECT_EQ("digest", text(DigestAuth::extractScheme("DiGeSt realm=x")));
    // Without a blank the whole text is the scheme, in lower case like the one above.
    EXPECT_EQ("ntlm", text(DigestAuth::extractScheme("NTLM")));
}

}  // namespace
}  // namespace z2iveroded
