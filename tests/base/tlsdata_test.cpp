// The TLS configuration object: keyed and binary forms, copies, queries.
#include "libs/base/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/tls/tlsdata.h"
#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace z2iveroded;
using z2test::KeyedNode;
using z2test::KeyedReader;
using z2test::KeyedWriter;

namespace {

// Exercises the TLS configuration object by filling it through setters or a keyed document and
// checking it through its getters, its text form, its comparison, or a second object loaded from
// what the first one stored. Directions are named from the object's side: write takes a reader and
// fills the object, read takes a writer and stores it. The keyed tests build their document in
// memory, while the binary tests go through a file in a temporary home. The tests share no
// objects, so they can run in any order.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// A document of single string values under their keys.
struct Entry {
    const char* key;
    const char* value;
};

// Appends under the key and replaces nothing, so two puts with the same key give two nodes. A
// peer-name list gets its two "element" entries this way.
void put(KeyedNode& node, const Entry& entry)
{
    auto child = std::make_unique<KeyedNode>();
    child->text = entry.value;
    node.children[entry.key].push_back(std::move(child));
}

// Does not reset the object first. Tests load twice into the same object to see what a later
// document changes and what it leaves alone.
void load(TlsData& data, const std::vector<Entry>& entries)
{
    KeyedNode document;
    for (const Entry& entry : entries) {
        put(document, entry);
    }
    KeyedReader reader(document);
    // write also has a form for binary readers; the cast names the keyed one.
    data.write(static_cast<IKeyReader&>(reader));
}

List<String> names(std::initializer_list<const char*> items)
{
    List<String> list;
    for (const char* item : items) {
        list.push_back(item);
    }
    return list;
}

// Moves every setting that has a setter away from its default.
void setEverything(TlsData& data)
{
    // The test that loads an empty document lists what becomes of these values, so a setter added
    // here needs a matching expectation there.
    data.setVersion("tlsv1.2");
    data.setCertFile("user.p12");
    data.setPassword("secret");
    data.setCaFile("ca.pem");
    data.setCaDir("cas");
    data.setAllowedCaFile("allowed.pem");
    data.setDHFile("dh.pem");
    data.setECDHCurve("prime256v1");
    data.setCipherList("HIGH");
    data.setVerifyCert(false);
    data.setNoFailIfNoPeerCert(true);
    data.setVerifyCertHostNameMatch(true);
    data.setAcceptExpiredCert(true);
    data.setVerifyDepth(4);
    data.setRenegotiateTimeout(60);
    data.setCrlFile("crl.pem");
    data.setCrlDir("crls");
    // Negative on purpose: the comparison counts this delay, so a store that lost the sign would
    // fail the round-trip tests.
    data.setCertDayDelay(-2);
    data.setPeerNames(names({"gw", "gw2"}));
}

// setEverything, and the flags that only a keyed load sets.
void setEverythingAndFlags(TlsData& data)
{
    // The load has to come first. A keyed load puts many absent settings back to their defaults,
    // so after setEverything it would undo the password, the version and others.
    load(data, {{"session-cache", "true"}, {"secure-renegociation", "allowUnsecure"}, {"change-password", "true"}});
    setEverything(data);
}

}  // namespace

TEST(TlsDataTest, DefaultsAndTextForm)
{
    TlsData data;
    EXPECT_EQ("tlsv1", text(data.getVersion()));
    EXPECT_TRUE(data.isVerifyCert());
    EXPECT_EQ(30, data.getCertDayDelay());
    EXPECT_EQ(1u, data.getSecureRenegotiation());
    EXPECT_EQ("", text(data.getPeerName()));
    EXPECT_FALSE(data.getTlsCtx().valid());
    // Certificate and cipher list are printed even when unset, while the CA file, the allowed CA
    // file and the verify depth show up only once they are set.
    EXPECT_EQ("INFO: . cert=. cipherlist=. verify-cert. no fail if no peer cert:false", text(data.toString()));

    data.setCaFile("ca.pem");
    data.setAllowedCaFile("allowed.pem");
    data.setVerifyDepth(3);
    data.setNoFailIfNoPeerCert(true);
    EXPECT_EQ("INFO: . ca-file=ca.pem. allowedCA file=allowed.pem. cert=. cipherlist=. verify-cert. verify-depth:3. no "
              "fail if no peer cert:true", text(data.toString()));
    // The depth is still 3, but it is printed only while verification is on, so it leaves the text
    // together with "verify-cert".
    data.setVerifyCert(false);
    EXPECT_EQ("INFO: . ca-file=ca.pem. allowedCA file=allowed.pem. cert=. cipherlist=. no fail if no peer cert:true", text(data.toString()));
}

TEST(TlsDataTest, CertificateModeFollowsTheFileEnding)
{
    // Case does not matter, and only the end of the whole path counts: "dir.p12/user" has the
    // ending in its directory and is neither kind. Both answers may be false, as for "user.crt".
    const struct {
        const char* file;
        bool pkcs12;
        bool pem;
    } cases[] = {{"user.P12", true, false}, {"user.p12", true, false}, {"user", false, false},
                 {"dir.p12/user", false, false}, {"a.PEM", false, true}, {"user.crt", false, false}};
    for (const auto& c : cases) {
        TlsData data;
        data.setCertFile(c.file);
        EXPECT_EQ(c.pkcs12, data.isPkcs12()) << c.file;
        EXPECT_EQ(c.pem, data.isPem()) << c.file;
    }
}

TEST(TlsDataTest, CopiesLeavePeerNamesAndContextBehind)
{
    TlsData source;
    setEverythingAndFlags(source);
    const TlsData copy(source);
    // Equal although the copy has lost "gw" and "gw2", because the comparison does not look at
    // peer names.
    EXPECT_FALSE(copy != source);
    EXPECT_TRUE(copy.getPeerNames().empty());
    EXPECT_FALSE(copy.getTlsCtx().valid());
    // The comparison skips this setting too, so only a check of its own shows that it was copied.
    EXPECT_EQ("allowed.pem", text(copy.getAllowedCaFile()));

    TlsData target;
    // Assignment neither brings over the source's peer names nor clears the target's own, so a
    // name set beforehand survives it.
    target.setPeerName("kept");
    target = source;
    EXPECT_EQ("kept", text(target.getPeerName()));
    EXPECT_FALSE(target != source);
}

TEST(TlsDataTest, ComparisonIgnoresWhatMakesNoOtherContext)
{
    const TlsData base;
    const std::vector<std::function<void(TlsData&)>> ignored = {
        [](TlsData& d) { d.setAllowedCaFile("x"); }, [](TlsData& d) { d.setVerifyCertHostNameMatch(true); },
        [](TlsData& d) { d.setPeerName("x"); }};
    for (const auto& change : ignored) {
        // A fresh object for each change, so that exactly one setting differs from the base.
        TlsData other;
        change(other);
        EXPECT_FALSE(other != base);
    }
    const std::vector<std::function<void(TlsData&)>> counted = {
        [](TlsData& d) { d.setCertFile("x"); },     [](TlsData& d) { d.setPassword("x"); },
        [](TlsData& d) { d.setECDHCurve("x"); },    [](TlsData& d) { d.setVerifyDepth(1); },
        [](TlsData& d) { d.setCertDayDelay(1); },   [](TlsData& d) { d.setAcceptExpiredCert(true); },
        [](TlsData& d) { d.setNoFailIfNoPeerCert(true); }, [](TlsData& d) { d.setVersion("tlsv1.2"); }};
    for (size_t i = 0; i < counted.size(); ++i) {
        TlsData other;
        counted[i](other);
        // The changes have no printable name, so the index identifies a failure: "change 3" is the
        // verify depth, counted from zero.
        EXPECT_TRUE(other != base) << "change " << i;
    }
}

TEST(TlsDataTest, PasswordCallbackWritesOnlyWhatFits)
{
    TlsData::PasswordCallback callback;
    callback.setPassword("abc");
    // Filled with a letter that the password lacks, so that an untouched buffer can be told from a
    // written one.
    char buffer[8] = "xxxxxxx";
    // "abc" needs four bytes with its terminating zero. With room for three, the callback returns
    // 0 and writes nothing, not even a shortened password.
    EXPECT_EQ(0, callback.onPassword(buffer, 3, 0));
    EXPECT_EQ('x', buffer[0]);
    // Four bytes are just enough; the result is the length without the terminating zero.
    EXPECT_EQ(3, callback.onPassword(buffer, 4, 1));
    EXPECT_STREQ("abc", buffer);
}

TEST(TlsDataTest, KeyedLoadPicksAlternativeKeys)
{
    TlsData data;
    // With all three keys present, "cert" wins over "pkcs12" and "key".
    load(data, {{"key", "k.pem"}, {"pkcs12", "p.p12"}, {"cert", "c.pem"}});
    EXPECT_EQ("c.pem", text(data.getCertFile()));
    // An alternative key standing alone replaces the earlier "c.pem"; a value already set does not
    // block it.
    load(data, {{"key", "k.pem"}});
    EXPECT_EQ("k.pem", text(data.getCertFile()));

    // Here the alternative key "calist" wins over "ca-file".
    load(data, {{"ca-file", "a.pem"}, {"calist", "b.pem"}});
    EXPECT_EQ("b.pem", text(data.getCaFile()));

    // The version is lowered on loading, so "TLSv1.2" and "tlsv1.2" in a document mean the same.
    load(data, {{"version", "TLSv1.2"}});
    EXPECT_EQ("tlsv1.2", text(data.getVersion()));
}

TEST(TlsDataTest, KeyedLoadOfChangePasswordFlags)
{
    {
        z2test::LogCapture capture;
        TlsData data;
        load(data, {{"change-token-password", "true"}});
        EXPECT_TRUE(data.isChangePassword());
        // Comparing the whole list also checks that the message is logged exactly once.
        EXPECT_EQ(std::vector<std::string>{"change certificate password from hardware"},
                  capture.texts("TlsData", "write"));
    }
    TlsData data;
    // When both keys are present the token key decides, here turning off what "change-password"
    // turned on.
    load(data, {{"change-password", "true"}, {"change-token-password", "false"}});
    EXPECT_FALSE(data.isChangePassword());
}

TEST(TlsDataTest, KeyedLoadOfSecureRenegotiation)
{
    const struct {
        const char* text;
        unsigned int value;
    } cases[] = {{"no", 0}, {"force", 1}, {"allowUnsecure", 2}};
    for (const auto& c : cases) {
        TlsData data;
        // Starts from 2, because "force" gives 1, which is also the default: without this step
        // that case would pass even if the key were ignored.
        load(data, {{"secure-renegociation", "allowUnsecure"}});
        load(data, {{"secure-renegociation", c.text}});
        EXPECT_EQ(c.value, data.getSecureRenegotiation()) << c.text;
    }

    z2test::LogCapture capture;
    TlsData data;
    // Moves the value to 0 first. After the misspelt "Force", a 0 shows that the old value was
    // kept; 1 would mean a reset to the default or a match that ignores case.
    load(data, {{"secure-renegociation", "no"}});
    load(data, {{"secure-renegociation", "Force"}});
    EXPECT_EQ(0u, data.getSecureRenegotiation());
    EXPECT_EQ(std::vector<std::string>{"invalid value 'Force' for secure-renegociation"},
              capture.texts("TlsData", "write"));
}

TEST(TlsDataTest, KeyedLoadOfPeerNames)
{
    TlsData data;
    data.setPeerNames(names({"a", "b"}));
    load(data, {{"cert-peername", ""}});
    EXPECT_EQ(names({"a", "b"}), data.getPeerNames());
    // A single name replaces the whole list and is not appended to it.
    load(data, {{"cert-peername", "gw"}});
    EXPECT_EQ(names({"gw"}), data.getPeerNames());

    KeyedNode document;
    // The document holds both the single name and the list, to show that the list wins. It is
    // built by hand because load makes only flat documents.
    put(document, {"cert-peername", "single"});
    auto list = std::make_unique<KeyedNode>();
    put(*list, {"element", "x"});
    put(*list, {"element", "y"});
    document.children["cert-peernames"].push_back(std::move(list));
    KeyedReader reader(document);
    data.write(static_cast<IKeyReader&>(reader));
    EXPECT_EQ(names({"x", "y"}), data.getPeerNames());
}

TEST(TlsDataTest, KeyedLoadOfAnEmptyDocumentResetsOnlyWorkingValues)
{
    TlsData data;
    setEverythingAndFlags(data);
    load(data, {});

    // From here to the expired-certificate flag, a missing key means the default: the delay goes
    // from -2 back to 30, the version from "tlsv1.2" to "tlsv1".
    EXPECT_EQ("", text(data.getPassword()));
    EXPECT_EQ("", text(data.getCaFile()));
    EXPECT_EQ("", text(data.getCaDir()));
    EXPECT_EQ("", text(data.getDHFile()));
    EXPECT_EQ("", text(data.getECDHCurve()));
    EXPECT_EQ("", text(data.getCipherList()));
    EXPECT_TRUE(data.isVerifyCert());
    EXPECT_FALSE(data.isNoFailIfNoPeerCert());
    EXPECT_FALSE(data.isVerifyCertHostNameMatch());
    EXPECT_EQ(0u, data.getVerifyDepth());
    EXPECT_EQ(0u, data.getRenegotiateTimeout());
    EXPECT_EQ("tlsv1", text(data.getVersion()));
    EXPECT_EQ("", text(data.getCrlFile()));
    EXPECT_EQ("", text(data.getCrlDir()));
    EXPECT_EQ(30, data.getCertDayDelay());
    EXPECT_FALSE(data.isAcceptExpiredCert());

    // The remaining settings keep their value when their key is missing, so leaving a key out does
    // not clear them: secure renegotiation stays at 2 and does not return to 1.
    EXPECT_EQ("user.p12", text(data.getCertFile()));
    EXPECT_TRUE(data.isChangePassword());
    EXPECT_EQ("allowed.pem", text(data.getAllowedCaFile()));
    EXPECT_TRUE(data.isSessionCache());
    EXPECT_EQ(2u, data.getSecureRenegotiation());
    EXPECT_EQ(names({"gw", "gw2"}), data.getPeerNames());
}

TEST(TlsDataTest, KeyedStoreLoadsBackEqual)
{
    TlsData source;
    setEverythingAndFlags(source);

    KeyedNode document;
    KeyedWriter writer(document);
    source.read(static_cast<IKeyWriter&>(writer));
    // Stored as the word that the load understands, not as the number 2.
    EXPECT_EQ("allowUnsecure", document.childText("secure-renegociation"));
    // The sum is zero only if none of the three was written: a store uses the main keys, and the
    // alternatives matter for loading alone.
    EXPECT_EQ(0u, document.count("pkcs12") + document.count("calist") + document.count("cert-peername"));

    TlsData loaded;
    KeyedReader reader(document);
    loaded.write(static_cast<IKeyReader&>(reader));
    EXPECT_FALSE(loaded != source);
    // Peer names, the allowed CA file and the host name flag are outside the comparison above, so
    // each is checked by itself.
    EXPECT_EQ(source.getPeerNames(), loaded.getPeerNames());
    EXPECT_EQ("allowed.pem", text(loaded.getAllowedCaFile()));
    EXPECT_TRUE(loaded.isVerifyCertHostNameMatch());
}

// The binary form is read in the order it is written: a stored
// configuration whose flags differ from the defaults loads back equal.
TEST(TlsDataTest, BinaryStoreLoadsBackEqual)
{
    z2test::TempHome home;
    TlsData source;
    load(source, {{"change-password", "true"}});
    setEverything(source);

    File out;
    ASSERT_TRUE(out.open(home.at("data.bin"), File::ModeOption(File::WRITE | File::BINARY)));
    source.read(static_cast<IWriter&>(out));
    out.close();

    TlsData loaded;
    File in;
    ASSERT_TRUE(in.open(home.at("data.bin"), File::ModeOption(File::READ | File::BINARY)));
    loaded.write(static_cast<IReader&>(in));
    // Nothing may be left over. A field that is stored but not loaded would show here even if the
    // comparison ignores it.
    EXPECT_EQ(0u, in.sizeToRead());
    EXPECT_FALSE(loaded != source);
    EXPECT_TRUE(loaded.isAcceptExpiredCert());
    EXPECT_TRUE(loaded.isChangePassword());
    EXPECT_EQ("user.p12", text(loaded.getCertFile()));
    EXPECT_EQ("prime256v1", text(loaded.getECDHCurve()));
    EXPECT_TRUE(loaded.isVerifyCertHostNameMatch());
    EXPECT_EQ(source.getPeerNames(), loaded.getPeerNames());
}

TEST(TlsDataTest, NameAttributesWithoutContextAreEmpty)
{
    TlsData data;
    // Without a context there is no certificate to ask, and these queries answer with an empty or
    // false result and do not throw.
    EXPECT_EQ("", text(data.getNameAttribute("cn")));
    EXPECT_EQ("", text(data.getCertificateCN()));
    EXPECT_FALSE(data.isOldNuvoraPki());
}

// A stored record is input like any other: a peer-name count beyond the
// bytes that follow is refused instead of being followed.
TEST(TlsDataTest, BinaryLoadRefusesPeerNameCountBeyondTheInput)
{
    z2test::TempHome home;
    {
        // The block ends the life of the file object before the bytes are read back.
        File out;
        ASSERT_TRUE(out.open(home.at("data.bin"), File::ModeOption(File::WRITE | File::BINARY)));
        TlsData().read(static_cast<IWriter&>(out));
    }
    std::string bytes = home.readFile("data.bin");
    // A default object has no peer names, so its record ends with their count, four zero bytes.
    // This guards the patch below against a changed layout.
    ASSERT_EQ(std::string(4, '\0'), bytes.substr(bytes.size() - 4));
    // Turns the count into 4294967295 when read as unsigned, with no bytes behind it.
    bytes.replace(bytes.size() - 4, 4, std::string(4, '\xff'));
    home.writeFile("data.bin", bytes);

    TlsData loaded;
    File in;
    ASSERT_TRUE(in.open(home.at("data.bin"), File::ModeOption(File::READ | File::BINARY)));
    EXPECT_THROW(loaded.write(static_cast<IReader&>(in)), EReader);
    // The refused load leaves no partly filled list behind.
    EXPECT_TRUE(loaded.getPeerNames().empty());
}
