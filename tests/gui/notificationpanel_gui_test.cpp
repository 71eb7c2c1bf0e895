/*
 * Drives the notification window through its states without waiting for real time: statuses go in
 * through setPluginStatus and vpn, time passes through tick, and the checks read the labels, the
 * visibility, the timer and the log lines. Both sources share one window. A plug-in status holds
 * it for two ticks, while a tunnel status takes it over and keeps plug-in statuses out until an
 * empty status ends the reports. The order of calls inside a test is therefore part of what it
 * checks, and each test starts from a new panel.
 */
#include "apps/darudazudadu/gui/notificationpanel.h"
#include "tests/gui/harness.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>
#include <wx/display.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The window with its state in view. Its timer still starts and stops as
// the window says, but the test delivers the ticks.
class Panel : public DarudaZudaduNotificationPanel {
public:
    Panel() : DarudaZudaduNotificationPanel(nullptr)
    {
        // Unbind finds a binding by event type, handler, sink and id together, so these arguments
        // have to stay equal to the ones the window binds with. With the handler still attached, a
        // real tick during a screenshot could add a dot or use up one of the ticks a test counts.
        Unbind(wxEVT_TIMER, &Panel::onTimer, this, m_timer.GetId());
    }

    wxString pluginText() const { return m_pluginStatus->GetLabel(); }
    wxString vpnText() const { return m_vpnStatus->GetLabel(); }
    // Not the opposite of vpnRowHidden: with only the icon or only the label visible both return
    // false, so a half-shown row fails either expectation.
    bool vpnRowShown() const { return m_vpnStatus->IsShown() && m_vpnIcon->IsShown(); }
    bool vpnRowHidden() const { return !m_vpnStatus->IsShown() && !m_vpnIcon->IsShown(); }
    const wxTimer& timer() const { return m_timer; }

    // Calls the handler directly, so a tick takes effect before this returns, even when the timer
    // has stopped.
    void tick()
    {
        wxTimerEvent event(m_timer);
        onTimer(event);
    }
    void vpn(const wxString& status)
    {
        wxThreadEvent event(wxEVT_THREAD, 3);
        event.SetString(status);
        onVpnStatus(event);
    }
    // Goes through the window's event processing instead of calling a handler, so the tests that
    // click depend on the binding too.
    void click()
    {
        wxMouseEvent event(wxEVT_LEFT_UP);
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }
};

class NotificationPanelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Destroy only schedules the deletion of a top-level window; the event loop carries it
        // out. The pumping gives it the time to do so before the next test makes its own panel.
        panel->Destroy();
        z2guitest::pumpFor(50ms);
    }

    // Uses the current width, so after growth it holds only if the window has moved left by as
    // much as it widened. On an area 1280 wide from x 0, width 341 belongs at x 938 and width 400
    // at x 879.
    void expectTopRight() const
    {
        EXPECT_EQ(panel->GetPosition(), notificationPosition(wxGetClientDisplayRect(), panel->GetSize().x));
    }

    Panel* panel = new Panel;
};

TEST_F(NotificationPanelTest, StartsHiddenAtItsMinimumWidthInTheTopRightCorner)
{
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(panel->GetSize().x, 341);
    EXPECT_EQ(panel->GetSize().y, panel->GetBestSize().y);
    expectTopRight();
    // The timer runs before any status has come; the first tick that finds nothing to do stops it.
    EXPECT_TRUE(panel->timer().IsRunning());
    EXPECT_EQ(panel->timer().GetInterval(), 1000);
    EXPECT_EQ(panel->GetWindowStyleFlag() & (wxSTAY_ON_TOP | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR),
              wxSTAY_ON_TOP | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR);
}

TEST_F(NotificationPanelTest, PluginStatusShowsForTwoTicksThenRowsAreReset)
{
    panel->setPluginStatus("Loading");
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->pluginText(), "Loading");
    EXPECT_TRUE(panel->vpnRowHidden());
    EXPECT_TRUE(panel->timer().IsRunning());
    z2guitest::saveScreenshot(*panel, "notification-window-plugin-status");

    panel->tick();
    EXPECT_TRUE(panel->IsShown());
    // The second tick hides the window and also resets the rows, so the next tunnel report finds
    // its row visible and "Connected" above it.
    panel->tick();
    EXPECT_FALSE(panel->IsShown());
    EXPECT_TRUE(panel->vpnRowShown());
    EXPECT_EQ(panel->pluginText(), "Connected");
}

TEST_F(NotificationPanelTest, SecondPluginStatusKeepsTheWindowUpTwoTicksAfterIt)
{
    panel->setPluginStatus("Loading");
    panel->tick();
    // Restarts the count. One tick has already passed, so without the restart the next tick would
    // be the second and would hide the new text after a single tick.
    panel->setPluginStatus("STATUS_DOWNLOADING_COMPENENTS");
    panel->tick();
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->pluginText(), "STATUS_DOWNLOADING_COMPENENTS");
    panel->tick();
    EXPECT_FALSE(panel->IsShown());
}

TEST_F(NotificationPanelTest, ClickHidesAtOnceAndThePendingResetStillHappens)
{
    panel->setPluginStatus("HOSTCHECKING");
    panel->click();
    EXPECT_FALSE(panel->IsShown());
    // The click hides the window but leaves the rows as the plug-in status set them; resetting
    // them is still left to the second tick.
    EXPECT_TRUE(panel->vpnRowHidden());
    panel->tick();
    panel->tick();
    EXPECT_TRUE(panel->vpnRowShown());
    EXPECT_EQ(panel->pluginText(), "Connected");
}

TEST_F(NotificationPanelTest, SettingUpTunnelTextCyclesItsDotsOneTickApart)
{
    panel->vpn("initialising");
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->vpnText(), "VPN_INIT");
    // Four states repeat: no dots, one, two, three. The list ends on one dot so that the status
    // after the loop has something to clear.
    for (const char* expected : {"VPN_INIT.", "VPN_INIT..", "VPN_INIT...", "VPN_INIT", "VPN_INIT."}) {
        panel->tick();
        EXPECT_EQ(panel->vpnText(), expected);
    }
    // A new text starts without dots; an error stops the animation.
    panel->vpn("authError");
    EXPECT_EQ(panel->vpnText(), "VPN_AUTHERROR");
    panel->tick();
    EXPECT_EQ(panel->vpnText(), "VPN_AUTHERROR");
    panel->vpn("connected ip=10.8.0.2");
    EXPECT_EQ(panel->vpnText(), "VPN_GIVENIP 10.8.0.2");
    // A tunnel report stays up: ticks never hide it.
    panel->tick();
    panel->tick();
    EXPECT_TRUE(panel->IsShown());
    z2guitest::saveScreenshot(*panel, "notification-window-vpn-status");
}

TEST_F(NotificationPanelTest, RepeatedStatusChangesNothingAndUnknownOneKeepsTheTextAndAnimation)
{
    panel->vpn("authenticating");
    panel->tick();
    panel->click();
    panel->vpn("authenticating");
    // The click above makes the repeat visible: had it been handled as a new status, the window
    // would be up again and the dot gone.
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(panel->vpnText(), "VPN_AUTHENTICATING.");

    // The capital letter makes this a status that matches no prefix. It still differs from the
    // last one, so the window comes up with the old text, its dots starting over.
    panel->vpn("Connected");
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->vpnText(), "VPN_AUTHENTICATING");
    panel->tick();
    EXPECT_EQ(panel->vpnText(), "VPN_AUTHENTICATING.");
}

TEST_F(NotificationPanelTest, PluginStatusesAreIgnoredWhileTheTunnelReportsAndReturnAfterItStops)
{
    panel->vpn("getconfig");
    panel->click();
    panel->setPluginStatus("HOSTCHECKING");
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(panel->pluginText(), "Connected");

    panel->vpn("");
    EXPECT_EQ(panel->vpnText(), "VPN_STOPPED");
    // Hides the stop report first, so that the window being shown below can only come from the
    // plug-in status.
    panel->click();
    panel->setPluginStatus("HOSTCHECKING");
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->pluginText(), "HOSTCHECKING");
}

TEST_F(NotificationPanelTest, TunnelReportDuringPluginStatusEndsItWithoutHiding)
{
    panel->setPluginStatus("Loading");
    panel->vpn("init");
    EXPECT_TRUE(panel->IsShown());
    EXPECT_TRUE(panel->vpnRowShown());
    EXPECT_EQ(panel->pluginText(), "Connected");
    // These two ticks would have hidden the plug-in status; the tunnel report has to cancel that
    // pending hide.
    panel->tick();
    panel->tick();
    EXPECT_TRUE(panel->IsShown());
}

// At rest the window must not wake the program: the timer runs only while
// it has dots to advance or a plug-in status to hide.
TEST_F(NotificationPanelTest, TimerStopsWhenNothingIsLeftToAnimateOrHideAndRestartsWhenThereIs)
{
    panel->tick();
    EXPECT_FALSE(panel->timer().IsRunning());

    panel->setPluginStatus("Loading");
    EXPECT_TRUE(panel->timer().IsRunning());
    panel->tick();
    EXPECT_TRUE(panel->timer().IsRunning());
    panel->tick();
    EXPECT_FALSE(panel->IsShown());
    EXPECT_FALSE(panel->timer().IsRunning());

    // A text without dots gives the timer nothing to do, so showing the window must not start it.
    panel->vpn("connected");
    EXPECT_FALSE(panel->timer().IsRunning());
    panel->vpn("reconnecting");
    EXPECT_TRUE(panel->timer().IsRunning());
    EXPECT_EQ(panel->timer().GetInterval(), 1000);
    panel->tick();
    EXPECT_EQ(panel->vpnText(), "VPN_RECONNECTING.");
    // Replaces an animated text while the timer runs. After one more tick the timer must be
    // stopped and the text must have gained no dot.
    panel->vpn("connected ip=10.8.0.2");
    panel->tick();
    EXPECT_FALSE(panel->timer().IsRunning());
    EXPECT_EQ(panel->vpnText(), "VPN_GIVENIP 10.8.0.2");
}

// The log says what the window shows, once for each time it shows a text,
// in the window's order, and nothing when it shows nothing new: what a
// reader of the log (the demonstration's transcript) takes for the window's
// texts are its labels. The upper row's "Connected" comes with the tunnel's
// first text, whether the plug-in status was still up or had hidden itself.
TEST_F(NotificationPanelTest, LogsEachTextItShowsAsItsLabelsShowThem)
{
    // Functions rather than strings, because the table below is built before any step has run;
    // each label is read after its step.
    const std::function<wxString()> plugin = [&] { return panel->pluginText(); };
    const std::function<wxString()> tunnel = [&] { return panel->vpnText(); };
    // A step that logs nothing has a null method and no labels, so the null is never compared.
    struct Step {
        const char* what;
        std::function<void()> act;
        // The method of the lines logged; the labels they name, in order.
        const char* method;
        std::vector<std::function<wxString()>> labels;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } runs[] = {
        {"the tunnel reports while the plug-in status is up",
         {
             {"a plug-in status", [&] { panel->setPluginStatus("Loading"); }, "setPluginStatus", {plugin}},
             {"a tunnel status", [&] { panel->vpn("init"); }, "onVpnStatus", {plugin, tunnel}},
             {"the same status again", [&] { panel->vpn("init"); }, nullptr, {}},
             {"a tick's dots", [&] { panel->tick(); }, nullptr, {}},
             {"a status no rule knows: the text shown again", [&] { panel->vpn("Connected"); }, "onVpnStatus",
              {tunnel}},
             {"a plug-in status while the tunnel reports", [&] { panel->setPluginStatus("HOSTCHECKING"); },
              nullptr, {}},
             {"an address", [&] { panel->vpn("connected ip=192.0.2.10"); }, "onVpnStatus", {tunnel}},
             {"the same address again", [&] { panel->vpn("connected ip=192.0.2.10"); }, nullptr, {}},
             {"the tunnel's stop", [&] { panel->vpn(""); }, "onVpnStatus", {tunnel}},
         }},
        {"the tunnel reports once the plug-in status has hidden itself",
         {
             {"a plug-in status", [&] { panel->setPluginStatus("Loading"); }, "setPluginStatus", {plugin}},
             {"the ticks that hide it", [&] { panel->tick(), panel->tick(); }, nullptr, {}},
             {"a tunnel status", [&] { panel->vpn("authenticating"); }, "onVpnStatus", {plugin, tunnel}},
             {"the next one", [&] { panel->vpn("getconfig"); }, "onVpnStatus", {tunnel}},
         }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        z2test::LogCapture log;
        std::size_t seen = 0;
        for (const Step& step : run.steps) {
            SCOPED_TRACE(step.what);
            step.act();
            const std::vector<z2test::LogLine> lines = log.lines();
            ASSERT_EQ(lines.size() - seen, step.labels.size());
            for (std::size_t i = 0; i < step.labels.size(); ++i) {
                const z2test::LogLine& line = lines[seen + i];
                EXPECT_EQ(line.className, "DarudaZudaduNotificationPanel");
                EXPECT_EQ(line.method, step.method);
                EXPECT_EQ(line.text, "Shows: " + step.labels[i]().utf8_string());
            }
            seen = lines.size();
        }
        EXPECT_EQ(log.lines()[1].text, "Shows: Connected");
        // The next run opens with a plug-in status, which would be ignored while the tunnel still
        // reports.
        panel->vpn("");
    }
}

TEST_F(NotificationPanelTest, GrowsToTheNextHundredKeepingItsCornerAndNeverShrinks)
{
    const wxString longText(wxString('x', 120));
    panel->setPluginStatus(longText);
    const wxSize grown = panel->GetSize();
    EXPECT_GT(grown.x, 341);
    EXPECT_EQ(grown.x % 100, 0);
    // The long text is still set, so the best width here is the one the window grew from.
    EXPECT_EQ(grown.x, notificationWidth(panel->GetBestSize().x, 341));
    expectTopRight();

    panel->setPluginStatus("Loading");
    EXPECT_EQ(panel->GetSize(), grown);
    expectTopRight();
}

}  // namespace
