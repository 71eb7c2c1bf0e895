// The windows of the whole program as a screen reader reads them, in each
// of the four languages: each window's role, name and description, each
// control's name, which label labels which control, the announcements of
// the notification window's statuses, and the settings dialog opened
// through the Settings button's accessibility action, which must leave the
// program answering. Each case runs the program on an X server and buses
// of its own (tests/gui/accessibility.h), with the accessibility bridge
// that the other suites keep out; the texts expected come from the
// catalogs' sources.
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/gui/accessibility.h"
#include "tests/gui/ownserver/scene.h"
#include "tests/gui/pocatalog.h"
#include "tests/support/childrerun.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace z2guitest;
using z2test::eventually;

const char* const tunnelAddress = "192.0.2.7";

// Every status of a tunnel, then a batch without any: the window says the
// tunnel stopped, and the program stays to be read.
std::string everyTunnelStatus()
{
    std::string script;
    const std::string connected = std::string("connected ip=") + tunnelAddress;
    for (const std::string& status : {std::string("init"), std::string("authenticating"), std::string("getconfig"),
                                      connected}) {
        script += "errors [{\"code\": \"5\", \"status\": \"" + status + "\"}]\n";
    }
    return script + "steady []\n";
}

// The client of the case's gateway in the language, on an X server and
// accessibility buses of its own, started once the test is ready for it.
class SpokenScene {
public:
    SpokenScene(Gateway gateway, const std::string& language, bool tray = false)
        : m_gateway(gateway, m_scope), m_display("DISPLAY", m_server.display().c_str()),
          m_buses(m_scope.home().path()), m_tray(tray ? new TrayHost : nullptr)
    {
        m_url = m_gateway.url();
        const std::string::size_type lang = m_url.find("lang=en");
        if (lang != std::string::npos) {
            m_url.replace(lang, 7, "lang=" + language);
        }
        ::mkdir(folder().c_str(), 0700);
    }

    const GatewayScene& gateway() const { return m_gateway; }
    std::string folder() const { return m_scope.home() / "client"; }
    void start() { m_client.reset(new ClientProgram(m_url, folder())); }
    ClientProgram& client() { return *m_client; }
    ReaderRun read(const std::vector<std::string>& steps) const { return readAccessibility(steps, folder()); }

    // The program ends in order, as after Quit.
    void expectEndsOnSigterm()
    {
        m_client->signal(SIGTERM);
        EXPECT_EQ(m_client->waitForExit(30s), 0) << log() << z2test::fileText(folder() + "/client.out");
    }

private:
    z2test::ControllerScope m_scope;
    GatewayScene m_gateway;
    z2test::XServer m_server;
    const z2test::ScopedEnv m_display;
    AccessibilityBuses m_buses;
    std::unique_ptr<TrayHost> m_tray;
    std::string m_url;
    std::unique_ptr<ClientProgram> m_client;
};

// "<label> -> <target's role>: <target's name>" for each label in the
// window, each answered by the target's labelled-by.
std::multiset<std::string> labelRelations(const AccessibleTree& tree, const AccessibleNode& window)
{
    std::multiset<std::string> relations;
    for (const AccessibleNode* node : tree.inside(window)) {
        for (const AccessibleRelation& relation : node->relations) {
            const AccessibleNode* target = tree.at(relation.target);
            if (target == nullptr) {
                ADD_FAILURE() << node->name << " is " << relation.type << " something outside the windows";
                continue;
            }
            const std::string answer = relation.type == "label-for" ? "labelled-by" : "label-for";
            const bool answered = std::any_of(target->relations.begin(), target->relations.end(),
                                              [&](const AccessibleRelation& back) {
                                                  return back.type == answer && back.target == node->path;
                                              });
            EXPECT_TRUE(answered) << node->name << " is " << relation.type << " " << target->name
                                  << ", which does not answer";
            if (relation.type == "label-for") {
                relations.insert(node->name + " -> " + target->role + ": " + target->name);
            }
        }
    }
    return relations;
}

void expectControlsNamed(const AccessibleTree& tree, const AccessibleNode& window)
{
    for (const AccessibleNode* node : tree.inside(window)) {
        EXPECT_TRUE(!isControl(node->role) || !node->name.empty())
            << "a " << node->role << " without a name in " << window.name << " (" << node->path << ")";
    }
}

std::vector<std::string> namesOf(const AccessibleTree& tree, const AccessibleNode& window, const std::string& role)
{
    std::vector<std::string> names;
    for (const AccessibleNode* node : tree.inside(window)) {
        if (node->role == role) {
            names.push_back(node->name);
        }
    }
    return names;
}

// The texts that the notification window logged as it showed them.
std::vector<std::string> shownTexts()
{
    std::vector<std::string> texts;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type shows = line.find("Shows: ");
        if (shows != std::string::npos) {
            texts.push_back(line.substr(shows + 7));
        }
    }
    return texts;
}

// The expected texts appear among the texts in that order.
bool inOrder(const std::vector<std::string>& texts, const std::vector<std::string>& expected)
{
    auto from = texts.begin();
    for (const std::string& text : expected) {
        from = std::find(from, texts.end(), text);
        if (from == texts.end()) {
            return false;
        }
        ++from;
    }
    return true;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts) {
        all += "\n  " + text;
    }
    return all;
}

class ReadAloud : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_catalog = readCatalog(catalogSource(GetParam()));
        ASSERT_FALSE(m_catalog.empty()) << catalogSource(GetParam());
    }

    std::string text(const std::string& key) const
    {
        const auto found = m_catalog.find(key);
        EXPECT_NE(found, m_catalog.end()) << key;
        return found != m_catalog.end() ? found->second.text : key;
    }

private:
    std::map<std::string, CatalogEntry> m_catalog;
};

TEST_P(ReadAloud, ConnectionErrorDialogIsAnAlertThatSaysItsMessage)
{
    SpokenScene scene(Gateway::Refusing, GetParam());
    scene.start();
    const ReaderRun run = scene.read({"window", text("Error"), "tree"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    const AccessibleTree tree(run.output);
    const AccessibleNode* dialog = tree.window(text("Error"));
    ASSERT_NE(dialog, nullptr) << run.output;

    EXPECT_EQ(dialog->role, "alert");
    EXPECT_EQ(dialog->description, text("CONNECTION_ERROR"));
    EXPECT_EQ(namesOf(tree, *dialog, "push button"),
              (std::vector<std::string>{text("Settings"), text("Retry"), text("Quit")}));
    expectControlsNamed(tree, *dialog);
    // The details, which name the refused gateway, and nothing else: not
    // the Settings button that follows them.
    const std::multiset<std::string> relations = labelRelations(tree, *dialog);
    ASSERT_EQ(relations.size(), 1u) << joined({relations.begin(), relations.end()});
    const std::string expected = text("Details:") + " -> label: ";
    EXPECT_EQ(relations.begin()->rfind(expected, 0), 0u) << *relations.begin();
    EXPECT_NE(relations.begin()->find("127.0.0.1"), std::string::npos) << *relations.begin();
}

// Pressed through its action, Settings opens the settings dialog once the
// action has returned: the same reader, on the same connection, then reads
// that dialog whole. The program still ends on a signal.
TEST_P(ReadAloud, SettingsOpenedThroughTheActionStayReadable)
{
    SpokenScene scene(Gateway::Refusing, GetParam());
    scene.start();
    const ReaderRun run =
        scene.read({"press", text("Error"), text("Settings"), "window", text("Settings"), "tree"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    const AccessibleTree tree(run.output);
    const AccessibleNode* settings = tree.window(text("Settings"));
    ASSERT_NE(settings, nullptr) << run.output;
    EXPECT_NE(tree.window(text("Error")), nullptr) << run.output;

    EXPECT_EQ(settings->role, "dialog");
    expectControlsNamed(tree, *settings);
    const std::string login = text("SETTINGS_PROXY_LOGIN");
    const std::string password = text("SETTINGS_PROXY_PASSWORD");
    const std::string exempted = text("SETTINGS_SSL_DO_NOT_CHECK_CERTIFICATES");
    EXPECT_EQ(namesOf(tree, *settings, "text"), (std::vector<std::string>{login, exempted}));
    EXPECT_EQ(namesOf(tree, *settings, "password text"), std::vector<std::string>{password});
    EXPECT_EQ(namesOf(tree, *settings, "table"), std::vector<std::string>{exempted});
    EXPECT_EQ(labelRelations(tree, *settings),
              (std::multiset<std::string>{login + " -> text: " + login, password + " -> password text: " + password,
                                          exempted + " -> text: " + exempted, exempted + " -> table: " + exempted}));

    scene.expectEndsOnSigterm();
}

TEST_P(ReadAloud, FatalErrorBoxIsAnAlertThatSaysItsMessage)
{
    SpokenScene scene(Gateway::Failing, GetParam());
    scene.start();
    const ReaderRun run = scene.read({"window", text("Error"), "tree"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    const AccessibleTree tree(run.output);
    const AccessibleNode* box = tree.window(text("Error"));
    ASSERT_NE(box, nullptr) << run.output;

    EXPECT_EQ(box->role, "alert");
    EXPECT_EQ(box->description, text("UNKNOWN_ERROR_HAS_OCCURED"));
    expectControlsNamed(tree, *box);
    // The message labels no button.
    EXPECT_TRUE(labelRelations(tree, *box).empty()) << run.output;
}

TEST_P(ReadAloud, AboutBoxIsADialogThatSaysItsTexts)
{
    SpokenScene scene(Gateway::Refusing, GetParam(), true);
    scene.start();
    const unsigned long error = waitForWindow(scene.client().pid(), text("Error"));
    ASSERT_NE(error, 0u) << log();
    ASSERT_TRUE(pressKeys(error, {"Escape"}));
    ASSERT_TRUE(chooseInStatusItemMenu(scene.client().pid(), {"Up", "Up", "Return"}));
    const ReaderRun run = scene.read({"window", text("ZarnClient"), "tree"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    const AccessibleTree tree(run.output);
    const AccessibleNode* about = tree.window(text("ZarnClient"));
    ASSERT_NE(about, nullptr) << run.output;

    EXPECT_EQ(about->role, "dialog");
    EXPECT_EQ(about->description.rfind(text("DarudaZudadu") + "\n", 0), 0u) << about->description;
    EXPECT_NE(about->description.find("All rights reserved."), std::string::npos) << about->description;
    EXPECT_EQ(namesOf(tree, *about, "push button").size(), 1u) << run.output;
    expectControlsNamed(tree, *about);
    EXPECT_TRUE(labelRelations(tree, *about).empty()) << run.output;
}

// Each text that the notification window shows is announced as it shows
// it, in the window's order: the plug-in's statuses, then the upper row's
// "Connected" and each status of the tunnel, up to its stop. The first
// status ("Loading…") comes as the program starts, and is heard only when
// the accessibility bridge has registered the program by then (it does so
// from the event loop, answered by the bus's registry): what is heard is
// the end of what was shown, whole.
TEST_P(ReadAloud, NotificationWindowAnnouncesEachStatus)
{
    if (!z2test::canSignModules()) {
        GTEST_SKIP() << "this build has no key to sign the test modules with";
    }
    SpokenScene scene(Gateway::Tunnel, GetParam());
    scene.gateway().rewriteScript(everyTunnelStatus());
    EventListener announcements("object:announcement", scene.folder());
    scene.start();
    std::string address = text("VPN_GIVENIP %s");
    address.replace(address.find("%s"), 2, tunnelAddress);
    const std::vector<std::string> expected{text("STATUS_DOWNLOADING_COMPENENTS"), text("Connected"),
                                            text("VPN_INIT"),      text("VPN_AUTHENTICATING"),
                                            text("VPN_GETCONFIG"), address,
                                            text("VPN_STOPPED")};
    const std::vector<std::string> heard = announcements.textsOnceThey(
        [&](const std::vector<std::string>& texts) { return inOrder(texts, expected); });
    ASSERT_TRUE(inOrder(heard, expected)) << joined(heard) << "\nexpected in order:" << joined(expected) << "\n"
                                          << log();
    std::vector<std::string> shown;
    EXPECT_TRUE(eventually([&] {
        shown = shownTexts();
        return shown.size() >= heard.size() && std::equal(heard.begin(), heard.end(), shown.end() - heard.size());
    })) << "announced:" << joined(heard) << "\nshown:" << joined(shown);
    ASSERT_FALSE(shown.empty()) << log();
    EXPECT_LE(shown.size(), heard.size() + 1) << "more than the first status unheard:" << joined(heard);
    EXPECT_EQ(shown.front(), text("Loading"));

    const ReaderRun run = scene.read({"tree"});
    ASSERT_EQ(run.status, 0) << run.output;
    const AccessibleTree tree(run.output);
    const AccessibleNode* window = tree.window(text("DarudaZudadu"));
    ASSERT_NE(window, nullptr) << run.output;
    EXPECT_EQ(window->role, "notification");
    scene.expectEndsOnSigterm();
}

INSTANTIATE_TEST_SUITE_P(Languages, ReadAloud, ::testing::Values("en", "fr", "de", "es"));

// A signal that comes while the settings dialog is about to open (or has
// just opened) from the button's action ends the program all the same.
TEST(ReadAloudEdge, SignalJustAfterTheSettingsActionEndsTheProgram)
{
    SpokenScene scene(Gateway::Refusing, "en");
    scene.start();
    const ReaderRun run = scene.read({"press", "Error", "Settings"});
    ASSERT_EQ(run.status, 0) << run.output << log();
    scene.expectEndsOnSigterm();
}

}  // namespace
