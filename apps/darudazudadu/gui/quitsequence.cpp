#include "apps/darudazudadu/gui/quitsequence.h"

#include <wx/dialog.h>

#include <algorithm>
#include <utility>

namespace {

// Short enough that the dialogs of a nesting end one after the other at
// once to the eye.
const int tickMilliseconds = 20;

}  // namespace

QuitSequence::NestedLoop::NestedLoop(QuitSequence& sequence, std::function<void()> end)
    : m_sequence(sequence), m_end(std::move(end))
{
    m_sequence.m_nestedLoops.push_back(this);
}

QuitSequence::NestedLoop::~NestedLoop()
{
    auto& loops = m_sequence.m_nestedLoops;
    loops.erase(std::find(loops.begin(), loops.end(), this));
}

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
    endNestedLoops();
    const bool loopOpen = nestedLoopOpen();
    const bool coreEnded = m_steps.coreEnded();
    if (!loopOpen && coreEnded) {
        Stop();
        m_steps.finish();
        return;
    }
    if (!m_abandoned && std::chrono::steady_clock::now() >= m_deadline) {
        m_abandoned = true;
        m_steps.abandon({!coreEnded, loopOpen});
    }
}

void QuitSequence::endNestedLoops()
{
    // In any nesting: a closed menu's loop returns once the loops inside it
    // have. The ends are copied: one may run handlers that mark or unmark
    // loops.
    std::vector<std::function<void()>> ends;
    for (const NestedLoop* loop : m_nestedLoops) {
        if (loop->m_end) {
            ends.push_back(loop->m_end);
        }
    }
    for (const auto& end : ends) {
        end();
    }
    if (wxDialog* dialog = m_dialogs.innermost()) {
        // Its loop returns once the events in hand are handled; the dialog
        // leaves the stack when its ShowModal returns.
        if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    }
}

bool QuitSequence::nestedLoopOpen()
{
    return m_dialogs.innermost() != nullptr || !m_nestedLoops.empty();
}
