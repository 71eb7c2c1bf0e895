/*
 * Checks, by tables of inputs and results, the three functions that decide what the notification
 * window says, how wide it is and where it stands. They are called directly, without building a
 * window, so the boundary values can be listed one by one.
 */
#include "apps/darudazudadu/gui/notificationpanel.h"

#include <gtest/gtest.h>

namespace {

// Without a catalog every key reads as itself.
TEST(VpnStatusView, ChoosesTextAndAnimationByTheStatusPrefix)
{
    // A status that matches no prefix leaves the text empty and the animation off, so a caller has
    // to look at matched before using the other two.
    struct Case {
        const char* status;
        bool matched;
        const char* text;
        bool animating;
    };
    const Case cases[] = {
        {"init", true, "VPN_INIT", true},
        {"initialising tunnel", true, "VPN_INIT", true},
        {"authenticating", true, "VPN_AUTHENTICATING", true},
        {"reconnecting 2", true, "VPN_RECONNECTING", true},
        {"getconfig", true, "VPN_GETCONFIG", true},
        {"authError: bad password", true, "VPN_AUTHERROR", false},
        {"connected", true, "VPN_CONNECTED", false},
        {"connected ip=10.1.2.3", true, "VPN_GIVENIP 10.1.2.3", false},
        // The address runs from the first "ip=" to the end.
        {"connected ip=10.1.2.3 gw ip=10.1.2.1", true, "VPN_GIVENIP 10.1.2.3 gw ip=10.1.2.1", false},
        {"connected ip=", true, "VPN_GIVENIP ", false},
        {"", true, "VPN_STOPPED", false},
        // Prefixes compare with regard to case and from the first byte.
        {"Connected", false, "", false},
        {"INIT", false, "", false},
        {" init", false, "", false},
        {"autherror", false, "", false},
        {"disconnecting", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("status \"") + c.status + "\"");
        const VpnStatusView view = vpnStatusView(c.status);
        EXPECT_EQ(view.matched, c.matched);
        EXPECT_EQ(view.text, c.text);
        EXPECT_EQ(view.animating, c.animating);
    }
}

// Widths up to the minimum come back unchanged: 200 stays 200 and is not raised to 341. Above it
// the result is always the next hundred, even from an exact one, so 399 gives 400 but 400 gives
// 500.
TEST(NotificationWidth, RoundsUpToTheNextHundredOnlyWhenWiderThanTheMinimum)
{
    const struct {
        int best;
        int width;
    } cases[] = {{200, 200}, {340, 340}, {341, 341}, {342, 400}, {399, 400}, {400, 500}, {401, 500}, {999, 1000}};
    for (const auto& c : cases) {
        EXPECT_EQ(notificationWidth(c.best, 341), c.width) << "best width " << c.best;
    }
}

TEST(NotificationPosition, TopRightCornerOfTheClientArea)
{
    // One pixel column stays free at the right: 0 + 1280 - 341 - 1 = 938.
    EXPECT_EQ(notificationPosition(wxRect(0, 0, 1280, 1024), 341), wxPoint(938, 0));
    EXPECT_EQ(notificationPosition(wxRect(100, 24, 800, 600), 400), wxPoint(499, 24));
    // A monitor right of the origin, and a window as wide as the area.
    EXPECT_EQ(notificationPosition(wxRect(1366, 0, 1920, 1080), 341), wxPoint(2944, 0));
    // The same sum would give 1365, one pixel left of the area; the result stops at the area's
    // left edge.
    EXPECT_EQ(notificationPosition(wxRect(1366, 0, 640, 480), 640), wxPoint(1366, 0));
}

}  // namespace
