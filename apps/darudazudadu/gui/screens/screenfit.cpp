#include "apps/darudazudadu/gui/screens/screenfit.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textwrapper.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Labels narrower than this many average characters are left whole: a
// window that needs them narrower scrolls instead.
const int narrowestLabelCharacters = 12;
// Each pass lowers the longest line further; a few are enough.
const int wrapPasses = 8;

class LineJoiner : public wxTextWrapper {
public:
    wxString text;

protected:
    void OnOutputLine(const wxString& line) override { text += line; }
    void OnNewLine() override { text += '\n'; }
};

// The label broken into lines of at most that width in the control's font.
wxString wrapped(wxWindow& control, const wxString& label, int width)
{
    LineJoiner joiner;
    joiner.Wrap(&control, label, width);
    return joiner.text;
}

int textWidth(wxWindow& control, const wxString& label)
{
    int width = 0;
    for (const wxString& line : wxSplit(label, '\n', '\0')) {
        width = std::max(width, control.GetTextExtent(line).x);
    }
    return width;
}

void collectLabels(wxWindow& window, std::vector<wxControl*>& labels)
{
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown()) {
            continue;
        }
        if (dynamic_cast<wxStaticText*>(child) != nullptr || dynamic_cast<wxCheckBox*>(child) != nullptr) {
            labels.push_back(static_cast<wxControl*>(child));
        }
        collectLabels(*child, labels);
    }
}

// Fields and lists, which take whatever width their row gives them.
void collectFields(wxWindow& window, std::vector<wxWindow*>& fields)
{
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel()) {
            continue;
        }
        if (dynamic_cast<wxTextCtrl*>(child) != nullptr || dynamic_cast<wxListBox*>(child) != nullptr) {
            fields.push_back(child);
        }
        collectFields(*child, fields);
    }
}

// What the content needs, whatever the screen: wxWidgets' own fitting
// stops at the monitor's size.
wxSize neededSize(wxTopLevelWindow& window)
{
    window.Layout();
    return window.ClientToWindowSize(window.GetSizer()->GetMinSize());
}

// Lowers the longest line that a label may have until the window fits the
// width, or until a lower one no longer makes the window narrower (then
// the last step is undone: something else keeps it wide).
void wrapToWidth(wxTopLevelWindow& window, int width)
{
    std::vector<wxControl*> labels;
    collectLabels(window, labels);
    const int narrowest = narrowestLabelCharacters * window.GetCharWidth();
    for (int pass = 0; pass < wrapPasses; ++pass) {
        const int needed = neededSize(window).x;
        const int excess = needed - width;
        if (excess <= 0) {
            return;
        }
        int longest = 0;
        for (wxControl* label : labels) {
            longest = std::max(longest, textWidth(*label, label->GetLabelText()));
        }
        const int limit = std::max(narrowest, longest - excess);
        std::vector<std::pair<wxControl*, wxString>> changed;
        for (wxControl* label : labels) {
            const wxString before = label->GetLabelText();
            if (textWidth(*label, before) <= limit) {
                continue;
            }
            const wxString after = wrapped(*label, before, limit);
            if (after != before) {
                label->SetLabelText(after);
                label->InvalidateBestSize();
                changed.emplace_back(label, before);
            }
        }
        if (changed.empty() || neededSize(window).x >= needed) {
            for (const auto& [label, before] : changed) {
                label->SetLabelText(before);
                label->InvalidateBestSize();
            }
            return;
        }
    }
}

}  // namespace

void fitWithin(wxTopLevelWindow& window, const wxRect& area)
{
    const wxSize current = window.GetSize();
    const wxSize content = neededSize(window);
    if (current.x <= area.width && current.y <= area.height && content.x <= area.width &&
        content.y <= area.height) {
        return;
    }
    // Laid out at the area's width first: a static box measures what its
    // children took in the last layout.
    window.SetMinSize(wxDefaultSize);
    window.SetSize(std::min(current.x, area.width), current.y);
    wrapToWidth(window, area.width);
    if (neededSize(window).x > area.width) {
        // A field narrower than its font's natural width still takes all
        // that is typed.
        std::vector<wxWindow*> fields;
        collectFields(window, fields);
        for (wxWindow* field : fields) {
            field->SetMinSize(wxSize(narrowestLabelCharacters * field->GetCharWidth(), field->GetMinHeight()));
        }
    }
    // The window's minimum follows its content again; cut to the area below.
    window.SetMinSize(wxDefaultSize);
    window.GetSizer()->SetSizeHints(&window);
    auto* dialog = dynamic_cast<wxDialog*>(&window);
    const wxSize needed = neededSize(window);
    if (dialog != nullptr && (needed.x > area.width || needed.y > area.height) &&
        !dialog->GetLayoutAdaptationDone()) {
        // wxWidgets measures against the monitor that shows the dialog.
        dialog->Move(area.GetPosition());
        dialog->SetLayoutAdaptationMode(wxDIALOG_ADAPTATION_MODE_ENABLED);
        if (dialog->CanDoLayoutAdaptation()) {
            dialog->DoLayoutAdaptation();
        }
    }
    const wxSize fitted = window.GetSize();
    const wxSize capped(std::min(fitted.x, area.width), std::min(fitted.y, area.height));
    window.SetMinSize(wxSize(std::min(window.GetMinWidth(), capped.x), std::min(window.GetMinHeight(), capped.y)));
    window.SetSize(capped);
    window.Layout();
}
