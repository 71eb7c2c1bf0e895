// Module signature files: what the producer writes, and every way the check
// before loading refuses a module.
#include "apps/darudazudadu/signeddll.h"

#include "apps/darudazudadu/exceptions.h"
#include "libs/base/base64.h"
#include "libs/base/file.h"
#include "libs/base/stringwriter.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace z2iveroded {
namespace {

// The length is passed explicitly, so the copy does not stop at a zero byte inside the string.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// The element's text replaced in an XML text.
std::string withElement(const std::string& xml, const std::string& tag, const std::string& value)
{
    // The class [^<]* keeps a match within one element, since it cannot run over the next tag. An
    // element that is absent leaves the XML as it was. The value becomes part of a regex
    // replacement, where a dollar sign has a meaning of its own, so values must not contain one.
    const std::regex element("<" + tag + ">[^<]*</" + tag + ">");
    return std::regex_replace(xml, element, "<" + tag + ">" + value + "</" + tag + ">");
}

// Returns the captured text of the first match. A missing element and an empty one both give an
// empty string.
std::string elementText(const std::string& xml, const std::string& tag)
{
    std::smatch match;
    const std::regex element("<" + tag + ">([^<]*)</" + tag + ">");
    return std::regex_search(xml, match, element) ? match[1].str() : std::string();
}

// A test module placed in the test's HOME and signed there.
class SignedModule : public testing::Test {
protected:
    void SetUp() override
    {
        if (!z2test::canSignModules()) {
            GTEST_SKIP() << "the build verifies modules with a deployment key";
        }
        // The module has to be in place before it is signed, because the signature file records
        // the digest of its bytes.
        z2test::placeModule("plugin_complete", m_home / "Plugin/mod.so");
        z2test::signModule(m_home / "Plugin/mod.so", "1.2", "mod");
    }

    std::string module() const { return m_home / "Plugin/mod.so"; }
    std::string signature() const { return m_home / "Plugin/mod.so.sig"; }
    std::string signatureText() const { return m_home.readFile("Plugin/mod.so.sig"); }
    void rewriteSignature(const std::string& xml) const { m_home.writeFile("Plugin/mod.so.sig", xml); }

    // Exceptions pass through to the caller, so a test can expect either silence or EBadSignature.
    void verify() const { verifyDllSignature(copy(module().c_str()), copy(signature().c_str())); }

    z2test::TempHome m_home;
};

TEST_F(SignedModule, AuthenticModulePassesSilently)
{
    z2test::LogCapture capture;
    EXPECT_NO_THROW(verify());
    EXPECT_EQ(std::vector<std::string>{}, capture.errors());
}

TEST_F(SignedModule, ProducerWritesDigestDateAndFullSizeSignature)
{
    const std::string xml = signatureText();
    EXPECT_EQ("1.2", elementText(xml, "version"));
    EXPECT_EQ("mod", elementText(xml, "name"));
    EXPECT_TRUE(std::regex_match(elementText(xml, "signdate"), std::regex("[0-9]{8}_[0-9]{2}h[0-9]{2}m[0-9]{2}")))
        << elementText(xml, "signdate");
    EXPECT_EQ(text(SignedDll::hashFile(copy(module().c_str()))), elementText(xml, "sha256"));
    // A SHA-256 digest has 32 bytes, which Base64 writes as 11 groups of 4 characters, the last
    // one padded: 44.
    EXPECT_EQ(44u, elementText(xml, "sha256").size());
    // 256 bytes is the full size of a signature made with a 2048-bit RSA key.
    EXPECT_EQ(256u, Base64::decode(copy(elementText(xml, "signature").c_str())).size());
}

TEST_F(SignedModule, ElementOrderInTheFileDoesNotMatter)
{
    const std::string xml = signatureText();
    std::string reordered = "<dll>";
    // This is the reverse of the order in which the texts are signed. The check still passes
    // because the signed bytes are put together from the parsed values, not from their places in
    // the file.
    for (const char* tag : {"signature", "sha256", "signdate", "name", "version"}) {
        reordered += std::string("<") + tag + ">" + elementText(xml, tag) + "</" + tag + ">";
    }
    rewriteSignature(reordered + "</dll>");
    EXPECT_NO_THROW(verify());
}

struct Refusal {
    // Also serves as the name of the test instance, so it must be unique and made of letters,
    // digits and underscores only.
    const char* description;
    // Spoils the module or its signature file.
    std::function<void(z2test::TempHome&)> spoil;
    // The ERROR lines, with "<module>" and "<sig>" for the two paths.
    std::vector<std::string> lines;
};

// Each case starts from the freshly signed module of SetUp, so what it spoils is the only reason
// for the refusal.
class RefusedModule : public SignedModule, public testing::WithParamInterface<Refusal> {
};

TEST_P(RefusedModule, FailsWithBadSignatureAfterItsErrorLines)
{
    if (IsSkipped()) {
        return;
    }
    // Spoiling comes before the capture starts, so anything logged while a case prepares its files
    // is not counted among the lines of the check.
    GetParam().spoil(m_home);
    z2test::LogCapture capture;
    try {
        verify();
        FAIL() << "accepted";
    } catch (const EBadSignature& e) {
        // Position 0 means that the text begins with the exception's name; finding it further on
        // would fail.
        EXPECT_EQ(0u, text(e.toString()).find("EBadSignature:"));
    }
    std::vector<std::string> expected;
    for (std::string line : GetParam().lines) {
        line = std::regex_replace(line, std::regex("<module>"), module());
        expected.push_back(std::regex_replace(line, std::regex("<sig>"), signature()));
    }
    // Whole lists are compared, so an extra line, a missing one or a different order fails too.
    EXPECT_EQ(expected, capture.errors());
}

// The trailing space belongs to the logged line, which is compared exactly.
const char* const badHash = "FileSignature.verify: bad hash ";
const char* const badSignature = "FileSignature.verify: bad signature";
const char* const badDll = "DarudaZudadu.verifyDllSignature: Bad dll signature for <module>";
const char* const parseError = "SignedDll.loadFromFile: Error while parsing signature";

// Changes one element and writes the rest back untouched, so the file still parses and the refusal
// comes from the digest or signature check.
void editSignature(z2test::TempHome& home, const std::string& tag, const std::function<std::string(std::string)>& edit)
{
    const std::string xml = home.readFile("Plugin/mod.so.sig");
    home.writeFile("Plugin/mod.so.sig", withElement(xml, tag, edit(elementText(xml, tag))));
}

std::function<void(z2test::TempHome&)> setElement(const std::string& tag,
                                                                       const std::string& value)
{
    // Both strings are captured by value because the function runs long after setElement has
    // returned.
    return [tag, value](z2test::TempHome& home) {
        editSignature(home, tag, [value](const std::string&) { return value; });
    };
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, RefusedModule,
    testing::Values(
        Refusal{"MissingSignatureFile",
                [](z2test::TempHome& home) { ::unlink((home / "Plugin/mod.so.sig").c_str()); },
                {"SignedDll.loadFromFile: Missing signature file: <sig>"}},
        Refusal{"OtherDocumentElement",
                [](z2test::TempHome& home) {
                    const std::string xml = home.readFile("Plugin/mod.so.sig");
                    // $1 keeps the "<" or "</" that matched, so the opening and closing tags are
                    // renamed together and the XML stays well formed.
                    home.writeFile("Plugin/mod.so.sig",
                                   std::regex_replace(xml, std::regex("(</?)dll>"), "$1signature-file>"));
                },
                {parseError}},
        Refusal{"NotXml",
                [](z2test::TempHome& home) {
                    // The literal is split because E is a hexadecimal digit and would otherwise be
                    // read as part of the \x7f escape.
                    home.writeFile("Plugin/mod.so.sig", "\x7f" "ELF not a signature");
                },
                {parseError}},
        Refusal{"MissingElement",
                [](z2test::TempHome& home) {
                    const std::string xml = home.readFile("Plugin/mod.so.sig");
                    home.writeFile("Plugin/mod.so.sig",
                                   std::regex_replace(xml, std::regex("<signdate>[^<]*</signdate>"), ""));
                },
                {parseError}},
        Refusal{"ModuleChangedByOneByte",
                [](z2test::TempHome& home) {
                    std::string bytes = home.readFile("Plugin/mod.so");
                    // Flipping the lowest bit is sure to change the byte while the file keeps its
                    // size.
                    bytes[bytes.size() / 2] ^= 1;
                    home.writeFile("Plugin/mod.so", bytes);
                },
                {badHash, badDll}},
        Refusal{"ModuleMissing",
                [](z2test::TempHome& home) { ::unlink((home / "Plugin/mod.so").c_str()); },
                {"FileSignature.verify: Cannot open module <module>", badDll}},
        Refusal{"VersionChanged", setElement("version", "1.3"), {badSignature, badDll}},
        Refusal{"NameChanged", setElement("name", "other"), {badSignature, badDll}},
        Refusal{"SignDateChanged", setElement("signdate", "20000101_00h00m00"), {badSignature, badDll}},
        Refusal{"DigestWithoutPadding",
                [](z2test::TempHome& home) {
                    // Drops the final "=", leaving 43 of 44 characters. The expected bad hash
                    // shows that the digest must match as written, padding included.
                    editSignature(home, "sha256", [](std::string v) { return v.substr(0, v.size() - 1); });
                },
                {badHash, badDll}},
        Refusal{"DigestWithLineBreak",
                [](z2test::TempHome& home) {
                    editSignature(home, "sha256", [](std::string v) { return v.insert(20, "\n"); });
                },
                {badHash, badDll}},
        Refusal{"SignatureCutShort",
                [](z2test::TempHome& home) {
                    // 40 Base64 characters hold only 30 bytes instead of 256.
                    editSignature(home, "signature", [](std::string v) { return v.substr(0, 40); });
                },
                {badSignature, badDll}},
        Refusal{"SignatureTooLong",
                [](z2test::TempHome& home) {
                    // 256 bytes take 344 characters ending in "==". Removing that padding first
                    // makes the added letters continue the data: 344 - 2 + 8 = 350 characters.
                    editSignature(home, "signature", [](std::string v) { return v.substr(0, v.size() - 2) + "AAAAAAAA"; });
                },
                {badSignature, badDll}},
        Refusal{"SignedWithAnotherKey",
                [](z2test::TempHome& home) {
                    tls::RSA other;
                    // The same key size keeps the signature at its usual length, so it is not
                    // refused for its size.
                    other.generateKey(2048, 65537);
                    SignedDll dll;
                    dll.getInfos().setVersion("1.2");
                    dll.getInfos().setName("mod");
                    dll.compute(other, copy((home / "Plugin/mod.so").c_str()));
                    // Only the signature is taken over. The file keeps its own correct digest, so
                    // the check gets past the hash and fails at the signature.
                    editSignature(home, "signature", [&](const std::string&) { return text(dll.getSignature()); });
                },
                {badSignature, badDll}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.description); });

TEST(SignedDll, HashFileIsBase64OfSha256)
{
    z2test::TempHome home;
    home.writeFile("empty", "");
    home.writeFile("abc", "abc");
    // An empty file is valid input and gives the digest of zero bytes.
    EXPECT_EQ("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", text(SignedDll::hashFile(home.at("empty"))));
    EXPECT_EQ("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", text(SignedDll::hashFile(home.at("abc"))));
    // Hashing a missing file throws EFile, whereas verification reports the same condition as a
    // log line and EBadSignature.
    EXPECT_THROW(SignedDll::hashFile(home.at("absent")), EFile);
}

TEST(SignedDll, SignedBytesAreTheFourTextsWithoutSeparators)
{
    DllInfos infos;
    infos.setVersion("1");
    infos.setName("n");
    infos.setSignDate("d");
    infos.setSha256("h=");
    String bytes;
    StringWriter writer(bytes);
    writer.write(infos);
    // Version, name, date and digest follow each other directly: "1", "n", "d" and "h=" give
    // "1ndh=". The digest goes in as its Base64 text, padding included. Another order or a
    // separator would invalidate signatures already made.
    EXPECT_EQ("1ndh=", text(bytes));
}

}  // namespace
}  // namespace z2iveroded
