#include "apps/darudazudadu/gui/quitsequence.h"

#include <wx/dialog.h>

#include <utility>

namespace {

// Short enough that the dialogs of a nesting end one after the other at
// once to the eye.
const int tickMilliseconds = 20;

}  // namespace

QuitSequence::QuitSequence(ModalDialogStack& dialogs, Steps steps, std::chrono::milliseconds limit)
    : m_dialogs(dialogs), m_steps(std::move(steps)), m_limit(limit)
{
}

void QuitSequence::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    Start(tickMilliseconds);
    Notify();
}

void QuitSequence::Notify()
{
    if (wxDialog* dialog = m_dialogs.innermost()) {
        // Its loop returns once the events in hand are handled; the dialog
        // leaves the stack when its ShowModal returns.
        if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    } else if (m_nestedLoops == 0 && m_steps.coreEnded()) {
        Stop();
        m_steps.finish();
        return;
    }
    if (std::chrono::steady_clock::now() >= m_deadline) {
        Stop();
        m_steps.abandon();
    }
}
