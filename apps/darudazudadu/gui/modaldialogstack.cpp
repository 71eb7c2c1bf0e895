/*
 * Keeps the dialogs in a vector that the toolkit's hook calls maintain: pushed on entry, taken out
 * on exit. Entries whose window is gone are purged before each push and each query.
 */
#include "apps/darudazudadu/gui/modaldialogstack.h"

#include <wx/dialog.h>

#include <algorithm>

ModalDialogStack::ModalDialogStack()
{
    Register();
}

ModalDialogStack::~ModalDialogStack()
{
    Unregister();
}

int ModalDialogStack::Enter(wxDialog* dialog)
{
    dropGone();
    m_open.push_back(dialog);
    // Any other value would become the dialog's result, and it would not be shown.
    return wxID_NONE;
}

void ModalDialogStack::Exit(wxDialog* dialog)
{
    const auto last = std::find(m_open.rbegin(), m_open.rend(), dialog);
    if (last != m_open.rend()) {
        // The search runs from the back, so of A, B, B the last B goes; the successor's base is
        // the forward iterator to it.
        m_open.erase(std::next(last).base());
    }
}

wxDialog* ModalDialogStack::innermost()
{
    dropGone();
    return m_open.empty() ? nullptr : m_open.back();
}

std::vector<wxDialog*> ModalDialogStack::open()
{
    dropGone();
    std::vector<wxDialog*> dialogs;
    for (wxDialog* dialog : m_open) {
        if (std::find(dialogs.begin(), dialogs.end(), dialog) == dialogs.end()) {
            dialogs.push_back(dialog);
        }
    }
    return dialogs;
}

void ModalDialogStack::dropGone()
{
    // Before a new dialog enters too: one made at a gone one's address
    // would otherwise pass for it.
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                                [](wxDialog* dialog) { return wxTopLevelWindows.Find(dialog) == nullptr; }),
                 m_open.end());
}
