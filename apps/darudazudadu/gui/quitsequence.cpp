#include "apps/darudazudadu/gui/quitsequence.h"

#include "apps/darudazudadu/gui/gtkcall.h"

#include <wx/dialog.h>

#include <algorithm>
#include <utility>

namespace {

// Short enough that the dialogs of a nesting end one after the other at
// once to the eye.
const int tickMilliseconds = 20;
// How long the last look at the client core's thread may wait, at the
// bound, for a run whose last call has just returned.
const unsigned long lastLookMilliseconds = 250;

// True when this tick runs inside a nested event loop: a handler that the
// main loop called is running a loop of its own. GLib counts the nesting of
// its dispatches (the main loop's handlers run at depth 1). Without GLib's
// call, only the marked loops count.
bool insideNestedDispatch()
{
    static const auto depth = gtkCall<int (*)()>("g_main_depth");
    return depth != nullptr && depth() > 1;
}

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

QuitSequence::QuitSequence(ModalDialogStack& dialogs, Steps steps, QuitClock& clock)
    : m_dialogs(dialogs), m_steps(std::move(steps)), m_clock(clock)
{
}

void QuitSequence::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_clock.start();
    Start(tickMilliseconds);
    Notify();
}

void QuitSequence::Notify()
{
    endNestedLoops();
    const bool loopOpen = nestedLoopOpen();
    bool coreEnded = m_steps.coreEnded(0);
    if (!m_abandoned && !loopOpen && !coreEnded && m_clock.passed()) {
        // A run whose module call has just returned ends in order.
        coreEnded = m_steps.coreEnded(lastLookMilliseconds);
    }
    if (!loopOpen && coreEnded) {
        Stop();
        m_steps.finish();
        return;
    }
    if (!m_abandoned && m_clock.passed()) {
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
    return m_dialogs.innermost() != nullptr || !m_nestedLoops.empty() || insideNestedDispatch();
}
