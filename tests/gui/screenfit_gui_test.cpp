// The fit of a window to an area (screenfit.h) tried on areas of the
// test's choosing, smaller than the screen: a word wider than the area,
// and a dialog that scrolls, fitted once and then to a smaller area, as a
// change of the screens does.
#include "apps/darudazudadu/gui/connectionerrordialog.h"
#include "apps/darudazudadu/gui/screens/screenfit.h"
#include "tests/gui/harness.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>

namespace {

// The text without its spaces and line breaks: what a reader sees of it,
// whichever way it was broken.
wxString letters(wxString text)
{
    text.Replace(" ", "");
    text.Replace("\n", "");
    return text;
}

TEST(FitWithin, BreaksAWordWiderThanTheAreaAtCharacters)
{
    const std::string host = std::string(120, 'h') + ".test";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a word alone", host},
        {"a word after others", "Could not resolve host: " + host},
        {"a word between others", "Could not resolve host: " + host + " (the name is unknown)"},
        {"a word on a line of its own", "Code: 6(Couldn't resolve host name)\n" + host},
    };
    const wxRect area(0, 0, 320, 600);
    for (const auto& c : cases) {
        wxDialog dialog(nullptr, wxID_ANY, "fit");
        auto* label = new wxStaticText(&dialog, wxID_ANY, wxString::FromUTF8(c.text));
        auto* rows = new wxBoxSizer(wxVERTICAL);
        rows->Add(label, 0, wxALL, 5);
        dialog.SetSizerAndFit(rows);
        ASSERT_GT(dialog.GetSize().x, area.width) << c.what << ": the word fits the area already";

        fitWithin(dialog, area);

        EXPECT_LE(dialog.GetSize().x, area.width) << c.what;
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << c.what << ": the label is cut";
        for (const wxString& line : wxSplit(label->GetLabelText(), '\n', '\0')) {
            EXPECT_LE(label->GetTextExtent(line).x, area.width) << c.what << ": \"" << line << "\"";
        }
        EXPECT_EQ(letters(label->GetLabelText()), letters(wxString::FromUTF8(c.text))) << c.what;
        EXPECT_EQ(label->GetParent(), &dialog) << c.what << ": scrolled instead";
    }
}

// Settings, Retry (the default button) and Quit lie wholly inside the
// dialog, not in its scrolled area.
void expectButtonsInside(const wxDialog& dialog, const std::string& when)
{
    const wxWindow* buttons[] = {dialog.FindWindow(ConnectionErrorDialog::settingsButtonId), dialog.GetDefaultItem(),
                                 dialog.FindWindow(wxID_EXIT)};
    const wxRect inside(wxPoint(0, 0), dialog.GetClientSize());
    for (const wxWindow* button : buttons) {
        ASSERT_NE(button, nullptr) << when;
        EXPECT_EQ(button->GetParent(), &dialog) << when << ": \"" << button->GetLabel() << "\" scrolls";
        EXPECT_TRUE(inside.Contains(button->GetRect())) << when << ": \"" << button->GetLabel() << "\" outside";
    }
}

TEST(FitWithin, ScrolledDialogKeepsItsButtonsInsideWhenFittedAgainToASmallerArea)
{
    wxString details;
    for (int line = 1; line <= 40; ++line) {
        details += wxString::Format("Attempt %d: Could not resolve host: gateway.example.test\n", line);
    }
    DarudaZudaduConnectionErrorDialog dialog(nullptr);
    dialog.setErrorContent(details);
    for (const wxRect& area : {wxRect(0, 0, 640, 480), wxRect(0, 0, 480, 360)}) {
        const std::string when = "fitted to " + std::to_string(area.width) + "x" + std::to_string(area.height);
        fitWithin(dialog, area);
        EXPECT_LE(dialog.GetSize().x, area.width) << when;
        EXPECT_LE(dialog.GetSize().y, area.height) << when;
        expectButtonsInside(dialog, when);
        const auto* scrolled = dynamic_cast<const wxScrolledWindow*>(dialog.GetSizer()->GetItem(size_t(0))->GetWindow());
        ASSERT_NE(scrolled, nullptr) << when << ": nothing scrolls";
        EXPECT_GT(scrolled->GetVirtualSize().y, scrolled->GetClientSize().y) << when;
    }
}

}  // namespace
