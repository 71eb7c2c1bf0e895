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
    m_open.push_back(dialog);
    return wxID_NONE;
}

void ModalDialogStack::Exit(wxDialog* dialog)
{
    const auto last = std::find(m_open.rbegin(), m_open.rend(), dialog);
    if (last != m_open.rend()) {
        m_open.erase(std::next(last).base());
    }
}

wxDialog* ModalDialogStack::innermost()
{
    while (!m_open.empty() && wxTopLevelWindows.Find(m_open.back()) == nullptr) {
        m_open.pop_back();
    }
    return m_open.empty() ? nullptr : m_open.back();
}

std::vector<wxDialog*> ModalDialogStack::open()
{
    std::vector<wxDialog*> dialogs;
    for (wxDialog* dialog : m_open) {
        if (wxTopLevelWindows.Find(dialog) != nullptr &&
            std::find(dialogs.begin(), dialogs.end(), dialog) == dialogs.end()) {
            dialogs.push_back(dialog);
        }
    }
    return dialogs;
}
