/*
 * Checks a login, password and domain triple in its different forms: a Base64 token, a combined
 * login name, and keyed storage. Results are flattened into Fields, so that one comparison covers
 * the three values and a failure prints them together. For storage the directions read from the
 * outside: read() fills a writer with the credentials, and write() sets the credentials from a
 * reader, with a KeyedNode holding the document in between.
 */
#include "libs/base/net/credentials.h"

#include "libs/base/base64.h"
#include "libs/base/exceptions.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

struct Fields {
    std::string login;
    std::string password;
    std::string domain;
};

Fields fields(const Credentials& c)
{
    return {text(c.getLogin()), text(c.getPassword()), text(c.getDomain())};
}

// Together with the stream operator below, this lets EXPECT_EQ compare and print Fields.
bool operator==(const Fields& a, const Fields& b)
{
    return a.login == b.login && a.password == b.password && a.domain == b.domain;
}

std::ostream& operator<<(std::ostream& out, const Fields& f)
{
    return out << "{" << f.login << ", " << f.password << ", " << f.domain << "}";
}

// The colon is split off first and the name is divided afterwards: "alice@CORP:p" gives
// "alice@CORP" and "p", then "alice" and "CORP". Later colons stay in the password. Text without a
// colon sets nothing, not even the login.
TEST(CredentialsToken, SplitsTheDecodedTextAtTheFirstColon)
{
    struct Case {
        const char* decoded;
        Fields expected;
    } cases[] = {
        {"alice:secret", {"alice", "secret", ""}},
        {"no colon", {"", "", ""}},
        {":only:password", {"", "only:password", ""}},
        {"alice@CORP:p", {"alice", "p", "CORP"}},
        {"CORP\\alice:p", {"alice", "p", "CORP"}},
        {"a\\b@c:p", {"a\\b", "p", "c"}},  // the at sign is tested first
        {"", {"", "", ""}},
    };
    for (const auto& c : cases) {
        Credentials credentials(Base64::encode(String(c.decoded)));
        EXPECT_EQ(c.expected, fields(credentials)) << c.decoded;
    }
}

TEST(CredentialsCombinedName, JoinsAndSplits)
{
    Credentials c(String("alice"), String("p"), String("CORP"));
    // The flag picks the form: true gives login@domain, false gives domain\login. toString() uses
    // the backslash form, and without a domain the separator disappears too.
    EXPECT_EQ("alice@CORP", text(c.getDomainLogin(true)));
    EXPECT_EQ("CORP\\alice", text(c.getDomainLogin(false)));
    EXPECT_EQ("CORP\\alice:p", text(c.toString()));
    Credentials plain(String("bob"), String("q"), String());
    EXPECT_EQ("bob", text(plain.getDomainLogin(true)));
    EXPECT_EQ("bob", text(plain.getDomainLogin(false)));
    EXPECT_EQ("bob:q", text(plain.toString()));

    // The separators are tested in the opposite order to the token constructor, so "a\b@c" has
    // domain "a" here but domain "c" there.
    struct Case {
        const char* name;
        Fields expected;
    } cases[] = {
        {"a\\b@c", {"b@c", "p", "a"}},  // the backslash is tested first
        {"x@y", {"x", "p", "y"}},
        {"plain", {"plain", "p", "D"}},
        {"end@", {"end", "p", ""}},
    };
    for (const auto& c : cases) {
        // The old domain "D" shows the difference between no separator, which keeps it ("plain"),
        // and an empty part after the separator, which clears it ("end@").
        Credentials credentials(String("old"), String("p"), String("D"));
        credentials.setDomainLogin(String(c.name));
        EXPECT_EQ(c.expected, fields(credentials)) << c.name;
    }
}

TEST(CredentialsCompare, AllThreeFieldsCount)
{
    Credentials a(String("l"), String("p"), String("d"));
    EXPECT_TRUE(a == Credentials(String("l"), String("p"), String("d")));
    EXPECT_TRUE(a != Credentials(String("l"), String("p"), String("e")));
    EXPECT_TRUE(a != Credentials(String("l"), String("q"), String("d")));
    EXPECT_TRUE(Credentials().empty());
    // A domain alone is enough to make credentials non-empty.
    EXPECT_FALSE(Credentials(String(), String(), String("d")).empty());
}

TEST(CredentialsKeyed, StoresTheThreeKeysAndLoadsThemBack)
{
    z2test::KeyedNode node;
    z2test::KeyedWriter writer(node);
    // The cast selects the keyed overload of read().
    Credentials(String("alice"), String(), String("CORP")).read(static_cast<IKeyWriter&>(writer));
    EXPECT_EQ("alice", node.childText("login"));
    // An empty password is still stored as a key. If it were left out, loading into used
    // credentials would keep their old password.
    EXPECT_EQ(1u, node.count("password"));
    EXPECT_EQ("", node.childText("password"));
    EXPECT_EQ("CORP", node.childText("domain"));

    z2test::KeyedReader reader(node);
    // Starts with other values in all three fields, so a key that is not loaded shows up.
    Credentials loaded(String("x"), String("y"), String("z"));
    loaded.write(static_cast<IKeyReader&>(reader));
    EXPECT_EQ((Fields{"alice", "", "CORP"}), fields(loaded));
}

// Absent keys leave their fields alone. When both "domain" and "mediation" are present, the second
// decides the domain: "M", not "D".
TEST(CredentialsKeyed, ReadsOnlyThePresentKeysAndMediationWins)
{
    z2test::KeyedNode node;
    z2test::KeyedWriter writer(node);
    writer["domain"].write(String("D"));
    writer["mediation"].write(String("M"));
    z2test::KeyedReader reader(node);
    Credentials c(String("l"), String("p"), String());
    c.write(static_cast<IKeyReader&>(reader));
    EXPECT_EQ((Fields{"l", "p", "M"}), fields(c));

    z2test::KeyedNode onlyPassword;
    z2test::KeyedWriter(onlyPassword)["password"].write(String("new"));
    z2test::KeyedReader passwordReader(onlyPassword);
    Credentials d(String("l"), String("p"), String("d"));
    d.write(static_cast<IKeyReader&>(passwordReader));
    EXPECT_EQ((Fields{"l", "new", "d"}), fields(d));
}

// A keyed reader whose "password" key fails.
class FailingKeyReader : public z2test::KeyedReader {
public:
    using KeyedReader::KeyedReader;
    // Fails for one key and forwards the others, to show that one bad key does not end the
    // loading.
    IKeyReader& operator[](const char* key) override
    {
        if (std::string(key) == "password") {
            // The file name and line are made up, so that they can be recognised in the trace.
            throw EKeyReader("EKeyReader", "reader.cpp", 7);
        }
        return KeyedReader::operator[](key);
    }
};

TEST(CredentialsKeyed, AFailingKeyIsTracedAndTheOthersStillLoad)
{
    z2test::KeyedNode node;
    z2test::KeyedWriter writer(node);
    Credentials(String("alice"), String("secret"), String("CORP")).read(static_cast<IKeyWriter&>(writer));
    FailingKeyReader reader(node);
    Credentials c;
    z2test::LogCapture capture;
    c.write(static_cast<IKeyReader&>(reader));
    // The password keeps the empty value it had before loading, while the login before it and the
    // domain after it arrive.
    EXPECT_EQ((Fields{"alice", "", "CORP"}), fields(c));
    std::vector<std::string> traces = capture.texts("Exception", "catch");
    ASSERT_EQ(1u, traces.size());
    // The trace names the place of the throw first, then the file that caught it. Only the prefix
    // is compared, so the catching line in credentials.cpp may move.
    EXPECT_EQ(0u, traces[0].find("EKeyReader:reader.cpp:7 -> credentials.cpp:"));
}

}  // namespace
}  // namespace z2iveroded
