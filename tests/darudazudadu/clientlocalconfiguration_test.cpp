// The per-user settings file and the HTTPS session policy built on it.
#include "apps/darudazudadu/clientcurlsession.h"
#include "apps/darudazudadu/clientlocalconfiguration.h"

#include "libs/base/confhelper.h"
#include "libs/base/file.h"
#include "libs/base/stringwriter.h"
#include "libs/xml/element.h"
#include "tests/support/childrerun.h"
#include "tests/support/logcapture.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/syscallstepper.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::vector<std::string> texts(const List<String>& list)
{
    std::vector<std::string> out;
    for (const String& item : list) {
        out.push_back(text(item));
    }
    return out;
}

List<String> listOf(const std::vector<const char*>& items)
{
    List<String> list("domains");
    for (const char* item : items) {
        list.push_back(copy(item));
    }
    return list;
}

std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<darudazudadu>" + body + "</darudazudadu>\n";
}

struct FlagCase {
    const char* description;
    const char* body;
    bool pluginDownload;
    bool hostCheckerDownload;
};

class DownloadFlags : public testing::TestWithParam<FlagCase> {
};

TEST_P(DownloadFlags, OnlyFalseInAnyCaseSwitchesDownloadingOff)
{
    z2test::TempHome home;
    home.writeFile("conf.xml", document(GetParam().body));
    ClientLocalConfiguration configuration;
    configuration.setPluginDllDownload(false);
    configuration.setHostCheckerDllDownload(false);
    configuration.readFromFile(home.at("conf.xml"));
    EXPECT_EQ(GetParam().pluginDownload, configuration.getPluginDllDownload());
    EXPECT_EQ(GetParam().hostCheckerDownload, configuration.getHostCheckerDllDownload());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DownloadFlags,
    testing::Values(
        FlagCase{"LowerFalse", "<plugindll><download>false</download></plugindll>", false, true},
        FlagCase{"MixedCaseFalse",
                 "<hostcheckerdll><download>FaLsE</download></hostcheckerdll>"
                 "<plugindll><download>FALSE</download></plugindll>",
                 false, false},
        FlagCase{"True", "<plugindll><download>true</download></plugindll>", true, true},
        FlagCase{"EmptyText", "<plugindll><download></download></plugindll>", true, true},
        FlagCase{"OtherNegatives",
                 "<hostcheckerdll><download>no</download></hostcheckerdll>"
                 "<plugindll><download>0</download></plugindll>",
                 true, true},
        FlagCase{"ElementWithoutDownload", "<hostcheckerdll></hostcheckerdll>", true, true},
        FlagCase{"NoElements", "", true, true}),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.description); });

struct UnreadableCase {
    const char* description;
    const char* content;  // null: no file
};

class UnreadableFile : public testing::TestWithParam<UnreadableCase> {
};

TEST_P(UnreadableFile, LogsAndKeepsWhatWasHeld)
{
    z2test::TempHome home;
    if (GetParam().content != nullptr) {
        home.writeFile("conf.xml", GetParam().content);
    }
    ClientLocalConfiguration configuration;
    configuration.setSslCertIgnoreDomains(listOf({"kept:1"}));
    configuration.setPluginDllDownload(false);
    z2test::LogCapture capture;
    configuration.readFromFile(home.at("conf.xml"));
    EXPECT_EQ(std::vector<std::string>{"Can not read local configuration from " + home / "conf.xml"},
              capture.texts("ClientLocalConfiguration", "readFromFile"));
    EXPECT_EQ(std::vector<std::string>{"kept:1"}, texts(configuration.getSslCertIgnoreDomains()));
    EXPECT_FALSE(configuration.getPluginDllDownload());
}

// The first save keeps the bytes of a file that did not load beside it,
// under a name that no earlier keep holds, and says where; later saves
// keep nothing more. Where no file was, nothing is kept.
TEST_P(UnreadableFile, TheFirstSaveKeepsItsBytesBesideIt)
{
    z2test::TempHome home;
    const bool there = GetParam().content != nullptr;
    if (there) {
        home.writeFile("conf.xml", GetParam().content);
        home.writeFile("conf.xml.unreadable", "an earlier keep");
    }
    ClientLocalConfiguration configuration;
    configuration.readFromFile(home.at("conf.xml"));
    z2test::LogCapture capture;
    configuration.save(home.at("conf.xml"));
    configuration.save(home.at("conf.xml"));
    const std::vector<std::string> kept =
        there ? std::vector<std::string>{"Kept the unreadable local configuration as " + home / "conf.xml.unreadable.2"}
              : std::vector<std::string>{};
    EXPECT_EQ(kept, capture.errorTexts("ClientLocalConfiguration"));
    const std::vector<std::string> files = there ? std::vector<std::string>{"conf.xml", "conf.xml.unreadable",
                                                                            "conf.xml.unreadable.2"}
                                                 : std::vector<std::string>{"conf.xml"};
    EXPECT_EQ(files, home.names());
    if (there) {
        EXPECT_EQ(GetParam().content, home.readFile("conf.xml.unreadable.2"));
        EXPECT_EQ("an earlier keep", home.readFile("conf.xml.unreadable"));
    }
    ClientLocalConfiguration saved;
    z2test::LogCapture reread;
    saved.readFromFile(home.at("conf.xml"));
    EXPECT_TRUE(reread.errorTexts().empty());
}

// Settings whose elements nest one level deeper than the parser takes:
// the document element, then as many levels below it as the limit.
std::string nestedPastTheParsersDepth()
{
    std::string open;
    std::string close;
    for (unsigned int depth = 0; depth < xml::Element::ms_maxDepth; ++depth) {
        open += "<nested>";
        close = "</nested>" + close;
    }
    return "<darudazudadu><plugindll><download>false</download></plugindll>" + open + close + "</darudazudadu>";
}

const std::string tooDeep = nestedPastTheParsersDepth();

// Missing, and files that do not load: no XML, a document the parser
// refuses (cut inside a tag, inside an attribute, nested too deep), another
// document element.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFile,
    testing::Values(UnreadableCase{"Missing", nullptr}, UnreadableCase{"NotXml", "this is { not xml"},
                    UnreadableCase{"CutInsideATag",
                                   "<darudazudadu><sslcertignoredomains><domains>kept:1</domains>"
                                   "</sslcertignoredomains><plugindll><downl"},
                    UnreadableCase{"CutInsideAnAttribute", "<darudazudadu><plugindll version=\"1"},
                    UnreadableCase{"NestedPastTheParsersDepth", tooDeep.c_str()},
                    UnreadableCase{"OtherDocumentElement",
                                   "<settings><plugindll><download>true</download></plugindll></settings>"}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.description); });

// Settings that did not load, kept beside the file by the save that
// replaces them.
class UnreadableSettings : public testing::Test {
protected:
    // A client run that finds the bytes in the settings file, and saves:
    // the ERROR lines of the save.
    std::vector<std::string> saveOver(const std::string& bytes)
    {
        m_home.writeFile("conf.xml", bytes);
        ClientLocalConfiguration configuration;
        configuration.readFromFile(m_path);
        z2test::LogCapture capture;
        configuration.save(m_path);
        return capture.errorTexts("ClientLocalConfiguration");
    }

    static std::vector<std::string> keptAs(const std::string& path)
    {
        return {"Kept the unreadable local configuration as " + path};
    }

    // The permission bits of the file at the name, links not followed.
    mode_t modeOf(const std::string& name) const
    {
        struct stat status {};
        return ::lstat((m_home / name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    z2test::TempHome m_home;
    const String m_path = m_home.at("conf.xml");
};

// However many copies were kept before, a save keeps the next version
// under the first free name, the user's alone; the same bytes again, just
// kept or kept long ago, make no copy, and the log names the one that
// holds them.
TEST_F(UnreadableSettings, EveryVersionIsKeptOnceAndNoCountStopsASave)
{
    const auto version = [](int number) { return "unreadable version " + std::to_string(number); };
    const auto copyName = [](int number) {
        return "conf.xml.unreadable" + (number == 0 ? std::string() : "." + std::to_string(number + 1));
    };
    const int versions = 101;
    for (int number = 0; number < versions; ++number) {
        SCOPED_TRACE(version(number));
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(keptAs(m_home / copyName(number)), saveOver(version(number)));
        }
        EXPECT_EQ(version(number), m_home.readFile(copyName(number)));
        EXPECT_EQ(0600u, modeOf(copyName(number)));
        EXPECT_EQ(static_cast<std::size_t>(number + 2), m_home.names().size());
    }
    EXPECT_EQ(keptAs(m_home / copyName(3)), saveOver(version(3)));
    EXPECT_EQ(static_cast<std::size_t>(versions + 1), m_home.names().size());
    ClientLocalConfiguration saved;
    z2test::LogCapture reread;
    saved.readFromFile(m_path);
    EXPECT_TRUE(reread.errorTexts().empty());
}

// A file that went since the read (removed, or a link in its place) has
// nothing of it left to keep: the save goes on.
TEST_F(UnreadableSettings, AFileGoneSinceTheReadHasNothingToKeep)
{
    m_home.writeFile("precious", "the user's");
    struct Case {
        const char* description;
        std::function<void()> goes;
    };
    const Case cases[] = {
        {"removed", [this] { ASSERT_EQ(0, ::unlink((m_home / "conf.xml").c_str())); }},
        {"a link in its place",
         [this] {
             ASSERT_EQ(0, ::unlink((m_home / "conf.xml").c_str()));
             ASSERT_EQ(0, ::symlink((m_home / "precious").c_str(), (m_home / "conf.xml").c_str()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        m_home.writeFile("conf.xml", "not xml");
        ClientLocalConfiguration configuration;
        configuration.readFromFile(m_path);
        c.goes();
        z2test::LogCapture capture;
        EXPECT_NO_THROW(configuration.save(m_path));
        EXPECT_TRUE(capture.errorTexts("ClientLocalConfiguration").empty());
        EXPECT_EQ((std::vector<std::string>{"conf.xml", "precious"}), m_home.names());
        EXPECT_EQ(0600u, modeOf("conf.xml"));
    }
    EXPECT_EQ("the user's", m_home.readFile("precious"));
}

// The bytes are copied whole, the user's alone, past a link at the first
// name (never written through); a copy that cannot be whole (a read that
// fails: a filter makes read answer EIO, in a child of its own) fails the
// save, which leaves the file as it was.
TEST_F(UnreadableSettings, TheCopyIsWholeOrTheSaveFails)
{
    if (z2test::ranInFreshChild("Z2_UNREADABLE_SETTINGS_COPY_CHILD", "in the child whose reads are refused")) {
        return;
    }
    m_home.writeFile("precious", "the user's");
    ASSERT_EQ(0, ::symlink((m_home / "precious").c_str(), (m_home / "conf.xml.unreadable").c_str()));
    EXPECT_EQ(keptAs(m_home / "conf.xml.unreadable.2"), saveOver("not xml"));
    EXPECT_EQ("not xml", m_home.readFile("conf.xml.unreadable.2"));
    EXPECT_EQ(0600u, modeOf("conf.xml.unreadable.2"));
    EXPECT_EQ("the user's", m_home.readFile("precious"));

    m_home.writeFile("conf.xml", "not xml either");
    struct stat before {};
    ASSERT_EQ(0, ::lstat((m_home / "conf.xml").c_str(), &before));
    ClientLocalConfiguration configuration;
    configuration.readFromFile(m_path);
    z2test::refuseSystemCall(SYS_read, EIO);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    z2test::LogCapture capture;
    try {
        configuration.save(m_path);
        ADD_FAILURE() << "the save went on without a whole copy";
    } catch (const EFile& e) {
        EXPECT_EQ(EIO, e.getErrorCode());
    }
    EXPECT_EQ(std::vector<std::string>{"Cannot keep the unreadable local configuration " + m_home / "conf.xml" +
                                       ": Input/output error"},
              capture.errorTexts("ClientLocalConfiguration"));
    EXPECT_EQ((std::vector<std::string>{"conf.xml", "conf.xml.unreadable", "conf.xml.unreadable.2", "precious"}),
              m_home.names());
    struct stat after {};
    ASSERT_EQ(0, ::lstat((m_home / "conf.xml").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
}

// How a save makes its temporary: without a name (O_TMPFILE), linked under
// one once written, or under its name from the start, as on NFS.
struct SaveWay {
    const char* description;
    bool unnamed;
};

class KilledSave : public testing::TestWithParam<SaveWay> {
protected:
    // Saves new settings in a child that the test traces, and calls onStop
    // at each of its system calls; the child's exit status, none when it
    // did not end.
    std::optional<int> saveInTracedChild(const std::function<z2test::AtStop(const z2test::SyscallStop&)>& onStop)
    {
        const z2test::TracedRun run = z2test::traceChild(
            [this] {
                if (!GetParam().unnamed) {
                    z2test::refuseOpenWithFlag(O_TMPFILE, EOPNOTSUPP);
                }
                ClientLocalConfiguration configuration;
                configuration.setProxyCredentials(Credentials("user", "new secret", String::null));
                configuration.save(m_path);
                return 0;
            },
            onStop);
        if (!run.traced) {
            m_untraced = true;
        }
        return run.status;
    }

    // The start of a client: its settings read as the client reads them.
    ClientLocalConfiguration& start()
    {
        m_started.readFromFile(m_path);
        return m_started;
    }

    // The exit of the call that gave a temporary of the settings its name:
    // the link of the unnamed file, or the open that made the named one.
    static bool namesATemporary(const z2test::SyscallStop& stop)
    {
        const bool linked = stop.number == SYS_linkat && stop.result == 0 &&
                            stop.text(stop.args[3]).find("conf.xml.saving.") != std::string::npos;
        const bool made = stop.number == SYS_openat && stop.result >= 0 && (stop.args[2] & O_CREAT) != 0 &&
                          stop.text(stop.args[1]).find("conf.xml.saving.") != std::string::npos;
        return !stop.entry && (linked || made);
    }

    // The exit of a lock that was taken: the temporary's, since the folder
    // holds nothing else that a save locks.
    static bool locks(const z2test::SyscallStop& stop)
    {
        return !stop.entry && stop.number == SYS_fcntl && stop.args[1] == F_OFD_SETLK && stop.result == 0;
    }

    z2test::TempHome m_home;
    const String m_path = m_home.at("conf.xml");
    ClientLocalConfiguration m_started;
    bool m_untraced = false;
};

// A save killed once its temporary has a name and before its lock leaves
// the settings as they were and the temporary beside them; the next start
// removes it.
TEST_P(KilledSave, ItsTemporaryGoesAtTheNextStart)
{
    m_home.writeFile("conf.xml", document("<proxy><credentials><login>user</login><password>old secret</password>"
                                          "</credentials></proxy>"));
    const std::optional<int> status = saveInTracedChild(
        [](const z2test::SyscallStop& stop) { return namesATemporary(stop) ? z2test::AtStop::Kill : z2test::AtStop::Go; });
    if (m_untraced) {
        GTEST_SKIP() << "this system refuses to trace a child";
    }
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the save was not killed";
    ASSERT_EQ(2u, m_home.names().size());
    EXPECT_EQ(0u, m_home.names()[1].find("conf.xml.saving.")) << m_home.names()[1];

    EXPECT_EQ("old secret", text(Credentials(start().getProxyCredentials()).getPassword()));
    EXPECT_EQ(std::vector<std::string>{"conf.xml"}, m_home.names());
}

// A start while a save holds its temporary leaves it to the save, which
// then puts the settings in place.
TEST_P(KilledSave, ARunningSavesTemporaryStaysAtAStart)
{
    m_home.writeFile("conf.xml", document(""));
    std::vector<std::string> atTheStart;
    const std::optional<int> status = saveInTracedChild([this, &atTheStart](const z2test::SyscallStop& stop) {
        if (atTheStart.empty() && locks(stop)) {
            start();
            atTheStart = m_home.names();
        }
        return z2test::AtStop::Go;
    });
    if (m_untraced) {
        GTEST_SKIP() << "this system refuses to trace a child";
    }
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the save did not end well";
    ASSERT_EQ(2u, atTheStart.size()) << "no start while the save held its temporary";
    EXPECT_EQ(0u, atTheStart[1].find("conf.xml.saving.")) << atTheStart[1];
    EXPECT_EQ(std::vector<std::string>{"conf.xml"}, m_home.names());
    ClientLocalConfiguration saved;
    saved.readFromFile(m_path);
    EXPECT_EQ("new secret", text(Credentials(saved.getProxyCredentials()).getPassword()));
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledSave,
                         testing::Values(SaveWay{"Unnamed", true}, SaveWay{"NamedAsOnNfs", false}),
                         [](const testing::TestParamInfo<SaveWay>& info) {
                             return std::string(info.param.description);
                         });

TEST(ClientLocalConfiguration, CredentialsWithoutLoginOrPasswordFailWithoutChangingAnything)
{
    for (const char* missing : {"login", "password"}) {
        SCOPED_TRACE(missing);
        const std::string login = std::string(missing) == "login" ? "" : "<login>u</login>";
        const std::string password = std::string(missing) == "password" ? "" : "<password>p</password>";
        z2test::TempHome home;
        home.writeFile("conf.xml",
                       document("<sslcertignoredomains><domains>new:1</domains></sslcertignoredomains>"
                                "<proxy><credentials>" +
                                login + password + "</credentials></proxy>"));
        ClientLocalConfiguration configuration;
        z2test::LogCapture capture;
        EXPECT_THROW(configuration.readFromFile(home.at("conf.xml")), EConfMissingKey);
        EXPECT_EQ(std::vector<std::string>{"Missing tag: <" + std::string(missing) + ">"},
                  capture.texts("ConfReadHelper", "readKey"));
        EXPECT_TRUE(configuration.getSslCertIgnoreDomains().empty());
    }
}

TEST(ClientLocalConfiguration, CredentialsWithoutDomainKeepTheDomainHeld)
{
    z2test::TempHome home;
    home.writeFile("conf.xml",
                   document("<proxy><credentials><login>u</login><password>p</password></credentials></proxy>"));
    ClientLocalConfiguration configuration;
    configuration.setProxyCredentials(Credentials("old", "old", "corp"));
    configuration.readFromFile(home.at("conf.xml"));
    const Credentials credentials = configuration.getProxyCredentials();
    EXPECT_EQ("u", text(credentials.getLogin()));
    EXPECT_EQ("p", text(credentials.getPassword()));
    EXPECT_EQ("corp", text(credentials.getDomain()));
}

TEST(ClientLocalConfiguration, SaveWritesEverySettingAndLoadsBackInOrder)
{
    z2test::TempHome home;
    ClientLocalConfiguration saved;
    saved.setSslCertIgnoreDomains(listOf({"zeta:8443", "alpha", "mid:1"}));
    saved.setProxyCredentials(Credentials("user", "secret", String::null));
    saved.setHostCheckerDllDownload(false);
    saved.save(home.at("conf.xml"));

    const std::string file = home.readFile("conf.xml");
    for (const char* expected : {"<domain", "<download>false</download>", "<download>true</download>"}) {
        EXPECT_NE(std::string::npos, file.find(expected)) << expected << " in\n" << file;
    }

    ClientLocalConfiguration loaded;
    loaded.setProxyCredentials(Credentials("x", "y", "stale"));
    loaded.readFromFile(home.at("conf.xml"));
    EXPECT_EQ((std::vector<std::string>{"zeta:8443", "alpha", "mid:1"}),
              texts(loaded.getSslCertIgnoreDomains()));
    const Credentials credentials = loaded.getProxyCredentials();
    EXPECT_EQ("user", text(credentials.getLogin()));
    EXPECT_EQ("secret", text(credentials.getPassword()));
    EXPECT_EQ("", text(credentials.getDomain()));
    EXPECT_FALSE(loaded.getHostCheckerDllDownload());
    EXPECT_TRUE(loaded.getPluginDllDownload());
}

TEST(ClientLocalConfiguration, PlainReaderAndWriterAreNotSupported)
{
    ClientLocalConfiguration configuration;
    String bytes;
    StringWriter writer(bytes);
    EXPECT_THROW(configuration.read(static_cast<IWriter&>(writer)), ENotImplemented);
}

struct VerifyCase {
    const char* url;
    bool verify;
};

TEST(DarudaZudaduCurlSession, ExemptionMatchesOnlyTheExactAuthority)
{
    ClientLocalConfiguration configuration;
    configuration.setSslCertIgnoreDomains(listOf({"gw.test:8443", "Other.Test"}));
    DarudaZudaduCurlSession session(configuration);
    const VerifyCase cases[] = {
        {"https://gw.test:8443/mediation?x=1", false},
        {"https://user@gw.test:8443/", true},  // the authority is compared as one text
        {"https://gw.test/mediation", true},
        {"https://gw.test:443/", true},
        {"https://Other.Test/", false},
        {"https://other.test/", true},
        {"https://Other.Test:443/", true},
        {"https://gw.test:84431/", true},
    };
    for (const VerifyCase& c : cases) {
        EXPECT_EQ(c.verify, session.verifySSL(c.url)) << c.url;
    }
    configuration.setSslCertIgnoreDomains(List<String>("domains"));
    EXPECT_TRUE(session.verifySSL("https://gw.test:8443/"));
}

TEST(DarudaZudaduCurlSession, ProxyIsKindNoneWithTheConfiguredCredentials)
{
    ClientLocalConfiguration configuration;
    configuration.setProxyCredentials(Credentials("u", "p", "d"));
    DarudaZudaduCurlSession session(configuration);
    Proxy proxy = session.getProxy("https://gw.test/");
    EXPECT_EQ(Proxy::NONE, proxy.getType());
    EXPECT_EQ("", text(proxy.getHost()));
    EXPECT_EQ("u", text(proxy.getCredentials().getLogin()));
    EXPECT_EQ("p", text(proxy.getCredentials().getPassword()));
    EXPECT_EQ("d", text(proxy.getCredentials().getDomain()));
}

// The settings dialog replaces values on one thread while requests read them
// on others: a reader sees one whole value or the other, never a mix.
TEST(ClientLocalConfiguration, ReadersSeeWholeValuesWhileTheyAreReplaced)
{
    ClientLocalConfiguration configuration;
    const std::vector<std::string> first{"a:1", "b:2", "c:3"};
    const std::vector<std::string> second{"x:9", "y:8"};
    std::atomic<bool> done(false);
    std::thread editor([&] {
        for (int i = 0; i < 2000; ++i) {
            const bool odd = (i % 2) != 0;
            configuration.setSslCertIgnoreDomains(odd ? listOf({"a:1", "b:2", "c:3"}) : listOf({"x:9", "y:8"}));
            configuration.setProxyCredentials(odd ? Credentials("l1", "p1", "d1") : Credentials("l2", "p2", "d2"));
        }
        done = true;
    });
    unsigned int mixed = 0;
    while (!done) {
        const std::vector<std::string> domains = texts(configuration.getSslCertIgnoreDomains());
        if (!domains.empty() && domains != first && domains != second) {
            ++mixed;
        }
        const Credentials credentials = configuration.getProxyCredentials();
        const std::string joined = text(credentials.getLogin()) + text(credentials.getPassword()) +
                                   text(credentials.getDomain());
        if (!joined.empty() && joined != "l1p1d1" && joined != "l2p2d2") {
            ++mixed;
        }
    }
    editor.join();
    EXPECT_EQ(0u, mixed);
}

}  // namespace
}  // namespace z2iveroded
