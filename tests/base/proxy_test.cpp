/*
 * Checks the Proxy setting: how its kind maps to and from text, which differences its inequality
 * operator sees, and how it is stored and loaded in keyed and binary form. The two transfer
 * methods are named from the other side's view: read takes a writer and stores the proxy into it,
 * write takes a reader and fills the proxy from it. The keyed tests pass a node through
 * KeyedWriter and KeyedReader, the binary test goes through a file. Loading starts from a proxy
 * that already has values, because some inputs leave the earlier kind in place.
 */
#include "libs/base/net/proxy.h"

#include "libs/base/file.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The proxy comes in by value, so the caller's object stays as it was and the result shows what
// loading made of the given start.
Proxy loaded(const z2test::KeyedNode& node, Proxy proxy = Proxy())
{
    z2test::KeyedReader reader(node);
    proxy.write(static_cast<IKeyReader&>(reader));
    return proxy;
}

// The proxy loaded from a block of one key and value.
Proxy loadedFrom(const char* key, const char* value, Proxy proxy)
{
    z2test::KeyedNode node;
    z2test::KeyedWriter(node)[key].write(String(value));
    return loaded(node, proxy);
}

// The two texts differ in two rows: NONE is "no" for getTypeString but "none" for computeType, and
// the value 7, which is no named kind, gives "no" and an empty text.
TEST(ProxyKinds, NamesInBothVocabularies)
{
    struct Case {
        Proxy::Type type;
        const char* name;
        const char* stored;
    } cases[] = {
        {Proxy::SOCKS4, "socks4", "socks4"},
        {Proxy::SOCKS5, "socks5", "socks5"},
        {Proxy::HTTP, "https", "https"},
        {Proxy::NONE, "no", "none"},
        {static_cast<Proxy::Type>(7), "no", ""},
    };
    for (const auto& c : cases) {
        Proxy proxy(c.type, "h:1");
        EXPECT_EQ(c.name, text(proxy.getTypeString())) << c.type;
        EXPECT_EQ(c.stored, text(proxy.computeType())) << c.type;
    }
    Proxy none;
    EXPECT_EQ(Proxy::NONE, none.getType());
    EXPECT_TRUE(none.getHost().empty());
    EXPECT_TRUE(none.getCredentials().empty());
}

// Names match in exact case, so "SOCKS5" counts as unknown and the starting kind SOCKS4 remains,
// as it does for the empty name and for the partial "socks".
TEST(ProxyKinds, ReadsEveryAcceptedNameAndKeepsTheKindForOthers)
{
    struct Case {
        const char* name;
        Proxy::Type type;
    } cases[] = {
        {"socks4", Proxy::SOCKS4}, {"socks5", Proxy::SOCKS5}, {"connect", Proxy::HTTP},
        {"https", Proxy::HTTP},    {"http", Proxy::HTTP},     {"no-proxy", Proxy::NONE},
        {"no", Proxy::NONE},       {"none", Proxy::NONE},     {"SOCKS5", Proxy::SOCKS4},
        {"", Proxy::SOCKS4},       {"socks", Proxy::SOCKS4},
    };
    for (const auto& c : cases) {
        Proxy proxy(Proxy::SOCKS4, "h:1");
        proxy.computeType(String(c.name));
        EXPECT_EQ(c.type, proxy.getType()) << c.name;
    }
}

// otherDomain and otherHost are copies of a with one field changed, so a failure points at the
// field the comparison passed over. The port is part of the host text.
TEST(ProxyCompare, KindAddressAndEveryCredentialFieldCount)
{
    Proxy a(Proxy::HTTP, "h:8080");
    a.getCredentials() = Credentials(String("l"), String("p"), String("d"));
    Proxy same = a;
    EXPECT_FALSE(a != same);
    Proxy otherDomain = a;
    otherDomain.getCredentials().setDomain(String("e"));
    EXPECT_TRUE(a != otherDomain);
    EXPECT_TRUE(a != Proxy(Proxy::SOCKS5, "h:8080"));
    Proxy otherHost = a;
    otherHost.setHost("h:8081");
    EXPECT_TRUE(a != otherHost);
}

TEST(ProxyKeyed, StoresAndLoadsBackEveryField)
{
    Proxy proxy(Proxy::SOCKS5, "socks.example:1080");
    proxy.getCredentials() = Credentials(String("alice"), String("secret"), String("CORP"));
    z2test::KeyedNode node;
    z2test::KeyedWriter writer(node);
    proxy.read(static_cast<IKeyWriter&>(writer));
    EXPECT_EQ("socks5", node.childText("type"));
    EXPECT_EQ("socks.example:1080", node.childText("address"));
    // Asserted, not expected, because the next line indexes the list of nodes kept under this key.
    ASSERT_EQ(1u, node.count("credentials"));
    EXPECT_EQ("alice", node.children.at("credentials")[0]->childText("login"));

    Proxy back = loaded(node);
    EXPECT_FALSE(back != proxy);
    EXPECT_EQ("CORP", text(back.getCredentials().getDomain()));
}

// A missing type and an unknown one differ: without the key the old HTTP becomes NONE, while
// "SOCKS4" in capitals is not recognised and leaves SOCKS5 in place.
TEST(ProxyKeyed, ABlockWithoutTypeLoadsNone)
{
    Proxy back = loadedFrom("address", "h:1", Proxy(Proxy::HTTP, "old:1"));
    EXPECT_EQ(Proxy::NONE, back.getType());
    EXPECT_EQ("h:1", text(back.getHost()));
    EXPECT_EQ(Proxy::SOCKS5, loadedFrom("type", "SOCKS4", Proxy(Proxy::SOCKS5, "")).getType());
    EXPECT_EQ(Proxy::NONE, loadedFrom("type", "no-proxy", Proxy(Proxy::SOCKS5, "")).getType());
}

// A block with the credential keys directly in it and a "credentials"
// block holding the one nested key given.
void writeBothForms(z2test::KeyedNode& node, const char* nestedKey, const char* nestedValue)
{
    z2test::KeyedWriter writer(node);
    writer["type"].write(String("connect"));
    writer["login"].write(String("direct"));
    writer["domain"].write(String("D"));
    writer["password"].write(String("pw"));
    writer["credentials"][nestedKey].write(String(nestedValue));
}

// The nested block overrides field by field: what it does not name keeps the direct value. The
// nested key "mediation" fills the domain, so "M" replaces "D" while the login stays "direct".
TEST(ProxyKeyed, DirectCredentialKeysYieldToTheCredentialsBlock)
{
    z2test::KeyedNode overriding;
    writeBothForms(overriding, "login", "nested");
    Proxy both = loaded(overriding);
    EXPECT_EQ(Proxy::HTTP, both.getType());
    EXPECT_EQ("nested", text(both.getCredentials().getLogin()));
    EXPECT_EQ("D", text(both.getCredentials().getDomain()));
    EXPECT_EQ("pw", text(both.getCredentials().getPassword()));

    z2test::KeyedNode withoutLogin;
    writeBothForms(withoutLogin, "mediation", "M");
    Proxy direct = loaded(withoutLogin);
    EXPECT_EQ("direct", text(direct.getCredentials().getLogin()));
    EXPECT_EQ("M", text(direct.getCredentials().getDomain()));
}

TEST(ProxyBinary, KindIn16BitsThenAddressThenCredentials)
{
    z2test::TempHome home;
    String path = home.at("proxy.bin");
    Proxy proxy(Proxy::SOCKS5, "p:1");
    proxy.getCredentials() = Credentials(String("l"), String("pw"), String("d"));
    {
        File file;
        ASSERT_TRUE(file.open(path, File::WRITE));
        proxy.read(static_cast<IWriter&>(file));
    }
    // 2 bytes of kind, then three Strings of the file's form (32-bit length, bytes).
    EXPECT_EQ(2u + (4 + 3) + (4 + 1) + (4 + 2) + (4 + 1), home.readFile("proxy.bin").size());
    {
        File file;
        ASSERT_TRUE(file.open(path, File::READ));
        Proxy back;
        back.write(static_cast<IReader&>(file));
        EXPECT_FALSE(back != proxy);
    }

    // Only the low 16 bits of the kind are stored: 0x10002 becomes 2, which loads back as HTTP.
    Proxy wide(static_cast<Proxy::Type>(0x10002), "h:1");
    {
        File file;
        ASSERT_TRUE(file.open(path, File::WRITE));
        wide.read(static_cast<IWriter&>(file));
    }
    File file;
    ASSERT_TRUE(file.open(path, File::READ));
    Proxy back;
    back.write(static_cast<IReader&>(file));
    EXPECT_EQ(Proxy::HTTP, back.getType());
}

}  // namespace
}  // namespace z2iveroded
