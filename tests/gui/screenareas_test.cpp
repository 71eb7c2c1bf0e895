// Where a window goes among the monitors: the plain geometry of
// screenareas.h.
#include "apps/darudazudadu/gui/screens/screenareas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const wxRect laptop(0, 0, 1366, 768);
const wxRect rightOfLaptop(1366, 0, 1920, 1080);
// The monitors touch without overlapping: the laptop's last column is 1365, the right monitor's
// first 1366.
const std::vector<wxRect> docked = {laptop, rightOfLaptop};

TEST(ScreenAreas, WhollyOnOneMonitorOnlyInsideASingleOne)
{
    const struct {
        const char* what;
        wxRect window;
        bool whole;
    } cases[] = {
        {"inside the laptop", {100, 100, 400, 200}, true},
        {"filling the laptop", laptop, true},
        {"inside the right monitor", {2000, 500, 400, 200}, true},
        {"across both", {1200, 100, 400, 200}, false},
        {"past the laptop's bottom", {100, 700, 400, 200}, false},
        {"where no monitor is", {4000, 100, 400, 200}, false},
    };
    // The window across both spans x 1200 to 1600, past the edge at 1366: the two cover it
    // together, but neither does alone.
    for (const auto& c : cases) {
        EXPECT_EQ(whollyOnOne(c.window, docked), c.whole) << c.what;
    }
}

TEST(ScreenAreas, NearestAreaOverlapsMostElseLiesNearest)
{
    const struct {
        const char* what;
        wxRect window;
        wxRect area;
    } cases[] = {
        {"mostly on the laptop", {1100, 100, 400, 200}, laptop},
        {"mostly on the right monitor", {1300, 100, 400, 200}, rightOfLaptop},
        // Where the right monitor was, below the laptop's height, once gone.
        {"below the laptop only", {1500, 900, 400, 100}, rightOfLaptop},
        {"far right of both", {5000, 100, 400, 200}, rightOfLaptop},
        {"below the laptop", {100, 1000, 400, 200}, laptop},
    };
    // With an overlap the larger share decides: from x 1100, 266 of 400 columns are on the laptop;
    // from 1300, only 66. Without one the gap does: the window at y 1000 is 232 below the laptop
    // but 866 left of the right monitor.
    for (const auto& c : cases) {
        EXPECT_EQ(nearestArea(c.window, docked), c.area) << c.what;
    }
    // The window starts 212 beyond the laptop's right edge, so there is no overlap to go by.
    EXPECT_EQ(nearestArea(wxRect(1578, 0, 341, 107), {laptop}), laptop) << "the only monitor left";
}

TEST(ScreenAreas, KeptWithinCentresAndCutsOnlyWhatDoesNotFit)
{
    const wxRect netbook(0, 0, 1024, 600);
    const struct {
        const char* what;
        wxRect window;
        wxRect kept;
    } cases[] = {
        {"fits: size kept, centred", {697, 446, 526, 187}, {249, 206, 526, 187}},
        {"too tall: cut to the height", {100, 100, 500, 900}, {262, 0, 500, 600}},
        {"too large: the whole area", {0, 0, 1920, 1080}, netbook},
    };
    // Centring halves the space left over, rounding down: (1024 - 526) / 2 = 249 and (600 - 187) /
    // 2 = 206. A side cut to the area starts at its edge.
    for (const auto& c : cases) {
        EXPECT_EQ(keptWithin(c.window, netbook), c.kept) << c.what;
    }
    // The area's own origin is added: 1366 + (1920 - 400) / 2 = 2126.
    EXPECT_EQ(keptWithin(wxRect(0, 0, 400, 200), rightOfLaptop), wxRect(2126, 440, 400, 200)) << "off the origin";
}

}  // namespace
