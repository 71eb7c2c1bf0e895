#include "apps/darudazudadu/gui/screens/screenfit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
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

// wxWidgets breaks lines at spaces only: a word wider than the width (a
// long host name) comes as a line of its own, broken here at characters.
class LineJoiner : public wxTextWrapper {
public:
    LineJoiner(wxWindow& control, int width) : m_control(control), m_width(width) {}

    wxString text;

protected:
    void OnOutputLine(const wxString& line) override
    {
        if (m_control.GetTextExtent(line).x <= m_width) {
            text += line;
            return;
        }
        wxString piece;
        for (const wxUniChar character : line) {
            if (!piece.empty() && m_control.GetTextExtent(piece + character).x > m_width) {
                text += piece + '\n';
                piece.clear();
            }
            piece += character;
        }
        text += piece;
    }
    void OnNewLine() override { text += '\n'; }

private:
    wxWindow& m_control;
    const int m_width;
};

// The label broken into lines of at most that width in the control's font.
wxString wrapped(wxWindow& control, const wxString& label, int width)
{
    LineJoiner joiner(control, width);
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

// A row of the dialog's own buttons: a sizer of buttons and spaces alone
// (Settings, Retry, Quit; Cancel, Save), or a button alone in a column
// (Close). Buttons among other controls (Add, Remove) are content.
bool isButtonRow(const wxDialog& dialog, const wxSizerItem& item, const wxSizer& holder)
{
    if (item.IsWindow()) {
        const auto* column = dynamic_cast<const wxBoxSizer*>(&holder);
        return dynamic_cast<wxButton*>(item.GetWindow()) != nullptr && item.GetWindow()->GetParent() == &dialog &&
               column != nullptr && column->GetOrientation() == wxVERTICAL;
    }
    if (!item.IsSizer()) {
        return false;
    }
    bool buttons = false;
    for (const wxSizerItem* child : item.GetSizer()->GetChildren()) {
        if (child->IsSpacer()) {
            continue;
        }
        if (!child->IsWindow() || dynamic_cast<wxButton*>(child->GetWindow()) == nullptr ||
            child->GetWindow()->GetParent() != &dialog) {
            return false;
        }
        buttons = true;
    }
    return buttons;
}

struct ButtonRow {
    wxSizer* holder;
    wxSizerItem* item;
};

void collectButtonRows(const wxDialog& dialog, wxSizer& sizer, std::vector<ButtonRow>& rows)
{
    for (wxSizerItem* item : sizer.GetChildren()) {
        if (isButtonRow(dialog, *item, sizer)) {
            rows.push_back({&sizer, item});
        } else if (item->IsSizer()) {
            collectButtonRows(dialog, *item->GetSizer(), rows);
        }
    }
}

// The dialog's content in a scrolled area as large as the area leaves, and
// every row of its buttons below it, in view. wxWidgets' own layout
// adaptation keeps there only the standard buttons and those named main,
// and takes any row without buttons for a row of them.
void scrollContent(wxDialog& dialog, const wxRect& area)
{
    wxSizer* content = dialog.GetSizer();
    std::vector<ButtonRow> rows;
    collectButtonRows(dialog, *content, rows);
    auto* scrolled = new wxScrolledWindow(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxTAB_TRAVERSAL | wxVSCROLL | wxHSCROLL | wxBORDER_NONE);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(scrolled, 1, wxEXPAND);
    std::vector<wxWindow*> buttons;
    for (const ButtonRow& row : rows) {
        const int flags = row.item->GetFlag();
        const int border = row.item->GetBorder();
        if (row.item->IsWindow()) {
            wxWindow* button = row.item->GetWindow();
            row.holder->Detach(button);
            top->Add(button, 0, flags, border);
            buttons.push_back(button);
        } else {
            wxSizer* sizer = row.item->GetSizer();
            for (const wxSizerItem* child : sizer->GetChildren()) {
                if (child->IsWindow()) {
                    buttons.push_back(child->GetWindow());
                }
            }
            row.holder->Detach(sizer);
            top->Add(sizer, 0, flags, border);
        }
    }
    const wxWindowList children = dialog.GetChildren();
    for (wxWindow* child : children) {
        if (child != scrolled && !child->IsTopLevel() &&
            std::find(buttons.begin(), buttons.end(), child) == buttons.end()) {
            child->Reparent(scrolled);
        }
    }
    if (!buttons.empty()) {
        // Tab goes through the content first, as before.
        scrolled->MoveBeforeInTabOrder(buttons.front());
    }
    dialog.SetSizer(top, false);
    scrolled->SetSizer(content);
    scrolled->SetScrollRate(dialog.GetCharWidth(), dialog.GetCharHeight());
    // As large as the content, within what the area leaves beside the
    // buttons; a scroll bar takes room of its own.
    const wxSize contentSize = content->GetMinSize();
    scrolled->SetMinSize(wxSize(0, 0));
    const wxSize around = dialog.ClientToWindowSize(top->GetMinSize());
    const int height = std::min(contentSize.y, area.height - around.y);
    const int bar = height < contentSize.y ? wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, scrolled) : 0;
    const int width = std::min(contentSize.x + std::max(bar, 0), area.width - (around.x - top->GetMinSize().x));
    scrolled->SetMinSize(wxSize(std::max(width, 0), std::max(height, 0)));
    scrolled->FitInside();
    dialog.SetLayoutAdaptationDone(true);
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
        scrollContent(*dialog, area);
        dialog->GetSizer()->SetSizeHints(dialog);
    }
    const wxSize fitted = window.GetSize();
    const wxSize capped(std::min(fitted.x, area.width), std::min(fitted.y, area.height));
    window.SetMinSize(wxSize(std::min(window.GetMinWidth(), capped.x), std::min(window.GetMinHeight(), capped.y)));
    window.SetSize(capped);
    window.Layout();
}
