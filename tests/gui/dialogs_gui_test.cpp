/*
 * Runs the connection error dialog and the about box through ShowModal and checks how they end,
 * what they show and how they are laid out. ShowModal blocks, so the answer is queued beforehand
 * in a ModalScript, whose step runs inside the dialog's loop and must end it. The script therefore
 * has to live before ShowModal is called, and its destructor then reports a step that no dialog
 * took. Checks of plain content need no loop and read the dialog as constructed.
 */
#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "tests/gui/harness.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>

namespace {

using z2guitest::clickButton;
using z2guitest::ModalScript;

// The child window of the dialog whose label is the text, or null.
wxWindow* labelled(wxWindow& parent, const wxString& text)
{
    // Looks at direct children and compares whole labels; the first match wins, and a control
    // nested in a panel is not found.
    for (wxWindow* child : parent.GetChildren()) {
        if (child->GetLabel() == text) {
            return child;
        }
    }
    return nullptr;
}

// The button is found by its label; without one, wxID_NONE makes clickButton fail the test with a
// message instead of a null pointer being followed here.
int retryButtonId(wxDialog& dialog)
{
    wxWindow* retry = labelled(dialog, "Retry");
    return retry != nullptr ? retry->GetId() : wxID_NONE;
}

TEST(ConnectionErrorDialog, RetryAndQuitEndItWithTheirResultsAndTheCloseBoxWithNeither)
{
    const struct {
        const char* choice;
        std::function<void(wxDialog&)> answer;
        // Retry's 2 and Quit's 1 are spelled out in the table, so a change of the dialog's result
        // values shows here.
        int result;
    } cases[] = {
        {"Retry", [](wxDialog& d) { clickButton(d, retryButtonId(d)); }, 2},
        {"Quit", [](wxDialog& d) { clickButton(d, wxID_EXIT); }, 1},
        {"close box", [](wxDialog& d) { d.Close(); }, wxID_CANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        DarudaZudaduConnectionErrorDialog dialog(nullptr);
        ModalScript script({c.answer});
        EXPECT_EQ(dialog.ShowModal(), c.result);
    }
}

// Real keys through the X server: GTK, not wxWidgets, decides which button
// Enter activates.
TEST(ConnectionErrorDialog, OpensWithRetryFocusedSoEnterRetriesAndEscapeClosesItAsItsCloseBox)
{
    const struct {
        const char* key;
        int code;
        int result;
    } cases[] = {
        {"Enter", WXK_RETURN, DarudaZudaduConnectionErrorDialog::retryResult},
        {"Escape", WXK_ESCAPE, wxID_CANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DarudaZudaduConnectionErrorDialog dialog(nullptr);
        ModalScript script({[&](wxDialog& d) {
            EXPECT_EQ(wxWindow::FindFocus(), labelled(d, "Retry"));
            z2guitest::pressKey(d, c.code);
            // The key arrives through the X server after pressKey returns. Leaving the step
            // earlier would make ModalScript end the dialog with wxID_CANCEL, which in the Escape
            // case equals the expected result.
            z2guitest::pumpUntil([&] { return !d.IsModal(); }, std::chrono::milliseconds(3000));
        }});
        EXPECT_EQ(dialog.ShowModal(), c.result);
    }
}

TEST(ConnectionErrorDialog, ShowsTitleTextsAndButtons)
{
    DarudaZudaduConnectionErrorDialog dialog(nullptr);
    EXPECT_EQ(dialog.GetTitle(), "Error");
    EXPECT_NE(labelled(dialog, "CONNECTION_ERROR"), nullptr);
    EXPECT_NE(labelled(dialog, "Details:"), nullptr);
    EXPECT_EQ(dialog.FindWindow(ConnectionErrorDialog::settingsButtonId)->GetLabel(), "Settings");
    EXPECT_EQ(dialog.FindWindow(wxID_EXIT)->GetLabel(), "Quit");
    wxWindow* retry = labelled(dialog, "Retry");
    // Without this stop, a missing Retry button and a missing default item would both be null and
    // compare equal.
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(dialog.GetDefaultItem(), retry);
}

// Few lines of details or many: all of them show, and the buttons follow
// right below the last one, with no empty band between.
TEST(ConnectionErrorDialog, FitsItsDetailsWithTheButtonsRightBelowThem)
{
    wxString manyLines = "Code: 35(SSL connect error)";
    // Eight more lines after the first make the nine of the second case.
    for (int line = 0; line < 8; ++line) {
        manyLines += "\nerror:0A000086:SSL routines::certificate verify failed, line " + std::to_string(line);
    }
    const struct {
        const char* name;
        wxString details;
        const char* screenshot;
    } cases[] = {
        {"two lines",
         "Code: 7(Couldn't connect to server)\nFailed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect "
         "to server",
         "connection-error-dialog-two-lines"},
        {"nine lines", manyLines, "connection-error-dialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DarudaZudaduConnectionErrorDialog dialog(nullptr);
        dialog.setErrorContent(c.details);
        ModalScript script({[&](wxDialog& d) {
            wxWindow* shown = labelled(d, c.details);
            // Leaves the step alone, not the test; ModalScript then finds the dialog open and ends
            // it, and ShowModal returns.
            ASSERT_NE(shown, nullptr);
            // The lines' own extent: the control's best size counts its
            // minimum size too.
            const wxSize text = wxClientDC(shown).GetMultiLineTextExtent(c.details);
            EXPECT_GE(shown->GetSize().y, text.y);
            EXPECT_GE(shown->GetSize().x, text.x);
            // Between them only the borders of the details and of the
            // buttons, 5 pixels each.
            const int textBottom = shown->GetPosition().y + text.y;
            // Measured from the end of the text, so spare height inside the control counts as a
            // gap too.
            EXPECT_LE(d.FindWindow(wxID_EXIT)->GetPosition().y - textBottom, 10);
            z2guitest::saveScreenshot(d, c.screenshot);
            clickButton(d, wxID_EXIT);
        }});
        dialog.ShowModal();
    }
}

TEST(AboutDialog, ShowsTheClientVersionAndClosesWithZero)
{
    DarudaZudaduAboutDialog about(nullptr);
    EXPECT_EQ(about.GetTitle(), "ZarnClient");
    EXPECT_NE(labelled(about, "8.9.0.33"), nullptr);
    EXPECT_EQ(labelled(about, "0.0.0.0"), nullptr);
    EXPECT_NE(labelled(about, "DarudaZudadu"), nullptr);
    ModalScript script({[](wxDialog& d) {
        z2guitest::saveScreenshot(d, "about-box");
        clickButton(d, wxID_CLOSE);
    }});
    EXPECT_EQ(about.ShowModal(), 0);
}

// Real keys through the X server: the box has no Cancel button for
// wxWidgets to press on Escape, nor for its close box.
TEST(AboutDialog, EnterEscapeAndTheCloseBoxEndItAsItsCloseButton)
{
    const struct {
        const char* answer;
        std::function<void(wxDialog&)> give;
    } cases[] = {
        {"Enter", [](wxDialog& d) { z2guitest::pressKey(d, WXK_RETURN); }},
        {"Escape", [](wxDialog& d) { z2guitest::pressKey(d, WXK_ESCAPE); }},
        {"close box", [](wxDialog& d) { d.Close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        DarudaZudaduAboutDialog about(nullptr);
        ModalScript script({[&](wxDialog& d) {
            c.give(d);
            // Gives a key time to travel; after Close, which acts within the call, it returns at
            // once.
            z2guitest::pumpUntil([&] { return !d.IsModal(); });
        }});
        // 0 also tells a real answer from the wxID_CANCEL with which ModalScript ends a dialog
        // left open.
        EXPECT_EQ(about.ShowModal(), 0);
    }
}

}  // namespace
