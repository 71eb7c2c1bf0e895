// The client program started without a URL, as a person starts it from a
// menu: it shows its about box and, once that is closed, ends with 255,
// what wxWidgets makes of a start that does not go on.
#include "tests/gui/clientprogram.h"
#include "tests/gui/xwindows.h"
#include "tests/support/childrerun.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The title of the box in the program's English catalog.
const char* const aboutBoxTitle = "ZarnClient";

TEST(ClientProgramWithoutAUrl, ShowsTheAboutBoxThatEscapeClosesAndEndsWith255)
{
    z2test::TempHome home;
    z2guitest::ClientProgram client("", home.path(), {});
    const unsigned long box = z2guitest::waitForWindow(client.pid(), aboutBoxTitle);
    ASSERT_NE(0ul, box) << z2test::fileText(home / "client.out");
    ASSERT_TRUE(z2guitest::pressKeys(box, {"Escape"}));
    EXPECT_EQ(255, client.waitForExit(30s)) << z2test::fileText(home / "client.out");
}

}  // namespace
