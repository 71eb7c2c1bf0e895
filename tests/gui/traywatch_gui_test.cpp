#include "apps/darudazudadu/gui/traywatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the desktop shows at one look: a tray, and a dialog of the program.
struct Look {
    bool tray;
    bool dialog;
};

std::vector<Look> repeated(Look look, unsigned int times)
{
    return std::vector<Look>(times, look);
}

std::vector<Look> operator+(std::vector<Look> first, const std::vector<Look>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const Look trayThere{true, false};
const Look trayGone{false, false};
const Look trayGoneDialogOpen{false, true};
const unsigned int grace = TrayWatch::graceTicks;

// The watch gives up once the tray has been away for the grace time in a
// row, with no dialog of the program left on screen, and not before.
TEST(TrayWatch, GivesUpOnlyOnceTheTrayStayedAwayForTheGrace)
{
    const struct {
        const char* name;
        std::vector<Look> looks;
        bool gone;
    } cases[] = {
        {"tray there", repeated(trayThere, 3 * grace), false},
        {"gone for good", repeated(trayGone, grace), true},
        {"gone a tick less than the grace", repeated(trayGone, grace - 1), false},
        {"back within the grace, twice", repeated(trayGone, grace - 1) + repeated(trayThere, 1) +
                                             repeated(trayGone, grace - 1),
         false},
        {"gone for good after coming back", repeated(trayGone, grace - 1) + repeated(trayThere, 1) +
                                                repeated(trayGone, grace),
         true},
        {"a dialog still open", repeated(trayGoneDialogOpen, 3 * grace), false},
        {"the dialog closed", repeated(trayGoneDialogOpen, 3 * grace) + repeated(trayGone, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Look now = trayThere;
        unsigned int gone = 0;
        TrayWatch watch([&] { return now.tray; }, [&] { return now.dialog; }, [&] { ++gone; });
        watch.start();
        for (const Look& look : c.looks) {
            now = look;
            watch.look();
        }
        EXPECT_EQ(gone, c.gone ? 1u : 0u);
    }
}

}  // namespace
