// The settings of the client program under the locales a machine may have:
// the URL's language with its own C locale, without one (a LOCPATH of the
// test's own holding another language's locale only), an environment that
// is C, and one whose character set is Latin-1. Driven by keys as a user
// drives it (the connection-error dialog's Settings, then Save), a Save that
// changes nothing writes the file back byte for byte, and what is typed is
// stored as typed, in the character set of the user's texts; what that
// cannot hold leaves the stored value, and the log says so.
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "tests/gui/clientprogram.h"
#include "tests/gui/harness.h"
#include "tests/gui/pocatalog.h"
#include "tests/gui/xwindows.h"
#include "tests/support/childprocess.h"
#include "tests/support/childrerun.h"
#include "tests/support/tempdir.h"

#include "apps/darudazudadu/gui/darudazudadugui.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using z2iveroded::String;

const char* const settingsFile = ".Nuvora/darudazudadu.xml";

// The values of a settings file.
struct SettingsValues {
    std::string login;
    std::string password;
    std::string domain;
    std::vector<std::string> exemptions;
};

// Non-ASCII settings in one character set, with a gateway authority whose
// bytes are another's. The authorities are in the order of their bytes,
// which the program writes them in.
const SettingsValues utf8Settings = {
    "j\xC3\xBCrgen",
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x80\xA6",
    "M\xC3\x9CNCHEN",
    {"b\xC3\xBC"
     "cher.example:8443",
     // Written by an older client under a Latin-1 locale.
     "\xFC"
     "ber.example"},
};

const SettingsValues latin1Settings = {
    "j\xFCrgen",
    "Gr\xFC\xDF"
    "e 90\xB0",
    "M\xDCNCHEN",
    {"b\xC3\xBC"
     "cher.example",
     "b\xFC"
     "cher.example:8443"},
};

// What the tests type into the login and password fields, and its bytes
// in each character set (Latin-1 has no euro sign).
const char32_t* const typedLogin = U"Gr\u00FC\u00DFe";
const char32_t* const typedPassword = U"\u20AC";
const char* const utf8TypedLogin = "Gr\xC3\xBC\xC3\x9F"
                                   "e";
const char* const latin1TypedLogin = "Gr\xFC\xDF"
                                     "e";
const char* const utf8TypedPassword = "\xE2\x82\xAC";

struct LocaleSetUp {
    const char* name;
    // After the URL's path.
    const char* query;
    const char* lang;
    const char* lcAll;
    // The one locale of the test's own LOCPATH, as language_TERRITORY.CHARMAP;
    // null for the machine's locales.
    const char* onlyLocale;
    // The language of the window titles.
    const char* catalog;
    const SettingsValues& stored;
    // The bytes that typing typedLogin and typedPassword store; null where
    // the character set cannot hold the text, so that the stored value
    // stays.
    const char* typedLoginBytes;
    const char* typedPasswordBytes;
};

std::ostream& operator<<(std::ostream& out, const LocaleSetUp& setUp)
{
    return out << setUp.name;
}

std::string catalogText(const std::string& language, const std::string& key)
{
    const auto texts = z2guitest::readCatalog(z2guitest::catalogSource(language));
    const auto found = texts.find(key);
    return found == texts.end() ? key : found->second.text;
}

std::string bytes(const String& text)
{
    return std::string(text.str(), text.length());
}

SettingsValues settingsIn(const std::string& path)
{
    z2iveroded::ClientLocalConfiguration configuration;
    configuration.readFromFile(String(path.c_str()));
    const z2iveroded::Credentials credentials = configuration.getProxyCredentials();
    SettingsValues settings{bytes(credentials.getLogin()), bytes(credentials.getPassword()),
                      bytes(credentials.getDomain()), {}};
    for (const String& exemption : configuration.getSslCertIgnoreDomains()) {
        settings.exemptions.push_back(bytes(exemption));
    }
    return settings;
}

// What a failure of the client's steps shows: its windows and its log.
std::string shownBy(const z2guitest::ClientProgram& client)
{
    std::string shown = "\nwindows:";
    for (const std::string& title : z2guitest::windowTitlesOf(client.pid())) {
        shown += " \"" + title + "\"";
    }
    return shown + "\nlog:\n" + z2test::fileText(z2guitest::ClientProgram::logPath);
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class SettingsLocale : public ::testing::TestWithParam<LocaleSetUp> {
protected:
    void SetUp() override
    {
        const LocaleSetUp& setUp = GetParam();
        z2iveroded::ClientLocalConfiguration configuration;
        configuration.setProxyCredentials(z2iveroded::Credentials(
            setUp.stored.login.c_str(), setUp.stored.password.c_str(), setUp.stored.domain.c_str()));
        z2iveroded::List<String> exemptions("domains");
        for (const std::string& exemption : setUp.stored.exemptions) {
            exemptions.push_back(String(exemption.c_str()));
        }
        configuration.setSslCertIgnoreDomains(exemptions);
        ::mkdir((m_home / ".Nuvora").c_str(), 0700);
        configuration.save(m_home.at(settingsFile));
        m_before = m_home.readFile(settingsFile);
        if (setUp.onlyLocale != nullptr) {
            makeOnlyLocale(setUp.onlyLocale);
        }
    }

    // Starts the client in the set-up's environment, opens its settings
    // from the connection-error dialog, runs the keys given there, and ends
    // the client once they have saved the file.
    void saveSettingsWith(const std::function<void(unsigned long)>& keys)
    {
        const LocaleSetUp& setUp = GetParam();
        std::unique_ptr<z2guitest::ClientProgram> client;
        {
            const z2test::ScopedEnv lang("LANG", setUp.lang);
            const z2test::ScopedEnv lcAll("LC_ALL", setUp.lcAll);
            const z2test::ScopedEnv lcCtype("LC_CTYPE", nullptr);
            const z2test::ScopedEnv lcMessages("LC_MESSAGES", nullptr);
            const z2test::ScopedEnv locpath("LOCPATH", setUp.onlyLocale != nullptr ? m_locales.c_str() : nullptr);
            // GTK's own input, which takes code points (typeText), whatever
            // the environment names.
            const z2test::ScopedEnv inputMethod("GTK_IM_MODULE", "gtk-im-context-simple");
            client = std::make_unique<z2guitest::ClientProgram>(z2guitest::refusedGatewayUrl(setUp.query),
                                                                m_home.path());
        }
        const unsigned long error = z2guitest::waitForWindow(client->pid(), catalogText(setUp.catalog, "Error"));
        ASSERT_NE(error, 0u) << "no connection-error dialog" << shownBy(*client);
        // Retry has the focus; Settings is before it.
        ASSERT_TRUE(z2guitest::pressKeys(error, {"shift+Tab", "space"}));
        const unsigned long settings =
            z2guitest::waitForWindow(client->pid(), catalogText(setUp.catalog, "Settings"));
        ASSERT_NE(settings, 0u) << "no settings dialog" << shownBy(*client);
        const ino_t before = inodeOf(m_home / settingsFile);
        keys(settings);
        // A save replaces the file whole.
        EXPECT_TRUE(z2guitest::pumpUntil([&] { return inodeOf(m_home / settingsFile) != before; }, 30s))
            << "the settings were not saved" << shownBy(*client);
        client->signal(SIGTERM);
        const int status = client->waitForExit(30s);
        EXPECT_TRUE(status == 0 || status == clientThreadLeftExitStatus)
            << status << "\n"
            << m_home.readFile("client.out");
    }

    const z2test::TempHome& home() const { return m_home; }
    const std::string& before() const { return m_before; }

private:
    void makeOnlyLocale(const std::string& locale)
    {
        const std::string::size_type dot = locale.find('.');
        ::mkdir(m_locales.c_str(), 0700);
        z2test::ChildProcess localedef({"localedef", "-i", locale.substr(0, dot), "-f", locale.substr(dot + 1),
                                        m_locales + "/" + locale},
                                       m_home / "localedef.out");
        const int status = localedef.waitForExit(60s);
        if (status == 127) {
            GTEST_SKIP() << "localedef, which makes the test's own locale, is missing";
        }
        ASSERT_EQ(status, 0) << m_home.readFile("localedef.out");
    }

    z2test::TempHome m_home;
    const std::string m_locales = m_home / "locales";
    std::string m_before;
};

TEST_P(SettingsLocale, SaveWithoutChangesKeepsTheFileByteForByte)
{
    // Return saves: Save is the default button.
    saveSettingsWith([](unsigned long settings) { EXPECT_TRUE(z2guitest::pressKeys(settings, {"Return"})); });
    EXPECT_EQ(home().readFile(settingsFile), before());
}

TEST_P(SettingsLocale, TypedValuesAreSavedAsTypedAndTheRestKept)
{
    saveSettingsWith([](unsigned long settings) {
        // The login field has the focus; the password field is next.
        EXPECT_TRUE(z2guitest::pressKeys(settings, {"ctrl+a"}));
        EXPECT_TRUE(z2guitest::typeText(settings, typedLogin));
        EXPECT_TRUE(z2guitest::pressKeys(settings, {"Tab", "ctrl+a"}));
        EXPECT_TRUE(z2guitest::typeText(settings, typedPassword));
        EXPECT_TRUE(z2guitest::pressKeys(settings, {"Return"}));
    });
    const LocaleSetUp& setUp = GetParam();
    const SettingsValues saved = settingsIn(home() / settingsFile);
    EXPECT_EQ(saved.login, setUp.typedLoginBytes);
    EXPECT_EQ(saved.domain, "");
    if (setUp.typedPasswordBytes != nullptr) {
        EXPECT_EQ(saved.password, setUp.typedPasswordBytes);
    } else {
        EXPECT_EQ(saved.password, setUp.stored.password);
        const std::string log = z2test::fileText(z2guitest::ClientProgram::logPath);
        EXPECT_NE(log.find("The character set of texts cannot hold the password typed"), std::string::npos) << log;
    }
    EXPECT_EQ(saved.exemptions, setUp.stored.exemptions);
}

const LocaleSetUp setUps[] = {
    {"EnglishWhereOnlyGermanIsInstalled", "?lang=en", "de_DE.UTF-8", nullptr, "de_DE.UTF-8", "en", utf8Settings,
     utf8TypedLogin, utf8TypedPassword},
    {"English", "?lang=en", nullptr, nullptr, nullptr, "en", utf8Settings, utf8TypedLogin, utf8TypedPassword},
    {"French", "?lang=fr", nullptr, nullptr, nullptr, "fr", utf8Settings, utf8TypedLogin, utf8TypedPassword},
    {"German", "?lang=de", nullptr, nullptr, nullptr, "de", utf8Settings, utf8TypedLogin, utf8TypedPassword},
    {"Spanish", "?lang=es", nullptr, nullptr, nullptr, "es", utf8Settings, utf8TypedLogin, utf8TypedPassword},
    {"CEnvironment", "", "C", "C", nullptr, "en", utf8Settings, utf8TypedLogin, utf8TypedPassword},
    // Neither the language nor the environment names a character set:
    // UTF-8.
    {"CEnvironmentWhereOnlyGermanIsInstalled", "?lang=fr", "C", "C", "de_DE.UTF-8", "fr", utf8Settings,
     utf8TypedLogin, utf8TypedPassword},
    {"Latin1EnvironmentWhereOnlyItIsInstalled", "?lang=en", "de_DE.ISO-8859-1", nullptr, "de_DE.ISO-8859-1", "en",
     latin1Settings, latin1TypedLogin, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Locales, SettingsLocale, ::testing::ValuesIn(setUps),
                         [](const ::testing::TestParamInfo<LocaleSetUp>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
