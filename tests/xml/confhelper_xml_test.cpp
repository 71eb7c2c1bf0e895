// Mandatory and optional keys read through the configuration-key reader
// over the keyed XML reader.
#include "libs/base/confhelper.h"
#include "libs/base/serializelist.h"
#include "libs/xml/keyreader.h"

#include "tests/support/logcapture.h"
#include "tests/xml/xml_test_helpers.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace xml {
namespace {

using testing::str;

// A record of two mandatory strings: with the last argument 1, readKey throws for an absent key,
// where 0 makes it return false. The login is read first, so it is already set when the password
// turns out to be missing.
class Credentials : public IConf {
public:
    String m_login;
    String m_password;

    void keywrite(IKeyReader& reader) override
    {
        ConfReadHelper::readKey(reader, "login", m_login, 1);
        ConfReadHelper::readKey(reader, "password", m_password, 1);
    }
};

// Gives each test a KeyReader over XML text. The reader is built on a plain pointer to the parsed
// element, which m_document owns; declared first, the document is destroyed after the reader.
class ConfOverXml : public ::testing::Test {
protected:
    KeyReader& over(const std::string& text)
    {
        // This destroys the document of an earlier call, so a reader obtained from that call must
        // not be used any more.
        m_document = testing::parse(text);
        m_reader.reset(new KeyReader(m_document.get()));
        return *m_reader;
    }

    std::unique_ptr<Element> m_document;
    std::unique_ptr<KeyReader> m_reader;
};

TEST_F(ConfOverXml, AbsentKeysOptionalOrMandatory)
{
    KeyReader& cfg = over("<cfg/>");
    unsigned int period = 30;
    z2test::LogCapture capture;
    EXPECT_FALSE(ConfReadHelper::readKey(cfg, "period", period, 0));
    // An absent optional key leaves the variable alone, so a default set beforehand survives.
    EXPECT_EQ(30u, period);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_THROW(ConfReadHelper::readKey(cfg, "period", period, 1), EConfMissingKey);
    EXPECT_EQ(std::vector<std::string>{"Missing tag: <period>"}, capture.texts("ConfReadHelper", "readKey"));
}

TEST_F(ConfOverXml, AnUnreadableBooleanIsLoggedThenFalseOrMissing)
{
    for (unsigned int flags : {0u, 1u}) {
        KeyReader& cfg = over("<cfg><download>maybe</download></cfg>");
        bool download = true;
        z2test::LogCapture capture;
        if (flags == 0) {
            EXPECT_FALSE(ConfReadHelper::readKey(cfg, "download", download, flags));
        } else {
            EXPECT_THROW(ConfReadHelper::readKey(cfg, "download", download, flags), EConfMissingKey);
        }
        // The variable keeps its value with both flags: the false above is readKey's own result,
        // not the value read.
        EXPECT_TRUE(download);
        // The reader's exception is caught and logged on the way, then becomes a plain false or,
        // for a mandatory key, EConfMissingKey.
        EXPECT_EQ(1u, capture.texts("Exception", "catch").size());
        EXPECT_EQ(std::vector<std::string>{"Error while reading key: \"download\""},
                  capture.texts("ConfReadHelper", "readKey"));
    }
}

TEST_F(ConfOverXml, ANonNumericIntegerStillReads)
{
    KeyReader& cfg = over("<cfg><port>80xy</port><code>none</code></cfg>");
    unsigned int port = 0;
    int code = 5;
    // Mandatory asks only that the key is there, not that it holds a number: "80xy" gives its
    // leading 80, and "none", without digits, gives 0 in place of the 5.
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "port", port, 1));
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "code", code, 1));
    EXPECT_EQ(80u, port);
    EXPECT_EQ(0, code);
}

TEST_F(ConfOverXml, RepeatedCallsReadSuccessiveElements)
{
    KeyReader& cfg = over("<cfg><name>a</name><name>b</name></cfg>");
    String name;
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "name", name, 1));
    EXPECT_EQ("a", str(name));
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "name", name, 1));
    EXPECT_EQ("b", str(name));
    // Both names are used up by now, so the third call finds the key absent.
    EXPECT_FALSE(ConfReadHelper::readKey(cfg, "name", name, 0));
}

TEST_F(ConfOverXml, AMandatoryKeyInsideAnOptionalRecordAbortsTheLoad)
{
    KeyReader& cfg = over("<cfg><proxy><credentials><login>u</login></credentials></proxy></cfg>");
    Credentials credentials;
    z2test::LogCapture capture;
    // The 0 covers only the absence of the whole record. Here the record exists, so its own
    // missing password throws through the optional read, with the login already stored.
    EXPECT_THROW(ConfReadHelper::readKey(cfg["proxy"], "credentials", credentials, 0), EConfMissingKey);
    EXPECT_EQ("u", str(credentials.m_login));
    EXPECT_EQ(std::vector<std::string>{"Missing tag: <password>"}, capture.texts("ConfReadHelper", "readKey"));
}

TEST_F(ConfOverXml, RecordsAndListsLoadThemselves)
{
    KeyReader& cfg = over("<cfg><credentials><login>u</login><password> p&lt;w </password></credentials>"
                          "<sslcertignoredomains><element>a:443</element><element>b</element>"
                          "</sslcertignoredomains></cfg>");
    Credentials credentials;
    List<String> domains;
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "credentials", credentials, 1));
    EXPECT_TRUE(ConfReadHelper::readKey(cfg, "sslcertignoredomains", domains, 0));
    // The entity is decoded and the blanks around the text are gone.
    EXPECT_EQ("p<w", str(credentials.m_password));
    ASSERT_EQ(2u, domains.size());
    EXPECT_EQ("a:443", str(domains.front()));
}

TEST_F(ConfOverXml, GetChecksNestedKeysUnderMissingRecords)
{
    KeyReader& cfg = over("<cfg/>");
    z2test::LogCapture capture;
    // An absent optional record still gives a helper that can be asked for nested keys; each
    // nested get then applies its own flag.
    ConfReadHelper missing = ConfReadHelper(cfg).get("proxy", 0);
    EXPECT_NO_THROW(missing.get("credentials", 0));
    EXPECT_THROW(missing.get("credentials", 1), EConfMissingKey);
    EXPECT_EQ(std::vector<std::string>{"Missing tag: <credentials>"}, capture.texts("ConfReadHelper", "get"));
}

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
