// The end of the program once the user has quit (or a signal asked the
// same): the steps that follow the stop of the client core, driven by a
// timer on the main thread, so that no step waits for the core without a
// bound and nothing is destroyed under a handler that is still running.
//
// Each tick ends the innermost open modal dialog, if any, and lets its loop
// return. Once no dialog is open and no handler that runs a nested event
// loop (a modal dialog, a popup menu) is on the stack, the program finishes
// as soon as the client core's thread has ended. When that thread is still
// held when the time is up (a module call that never returns), the process
// is abandoned instead: whatever the core does, the sequence is over by then.
#pragma once

#include "apps/darudazudadu/gui/modaldialogstack.h"

#include <wx/timer.h>

#include <chrono>
#include <functional>

class QuitSequence : private wxTimer {
public:
    struct Steps {
        // True once the client core's thread has ended; must not wait.
        std::function<bool()> coreEnded;
        // The orderly end (the main frame is destroyed); called once.
        std::function<void()> finish;
        // Ends the process without the core; does not return.
        std::function<void()> abandon;
    };

    // Marks a handler that runs a nested event loop, for as long as it lives.
    class NestedLoop {
    public:
        explicit NestedLoop(QuitSequence& sequence) : m_sequence(sequence) { ++m_sequence.m_nestedLoops; }
        ~NestedLoop() { --m_sequence.m_nestedLoops; }
        NestedLoop(const NestedLoop&) = delete;
        NestedLoop& operator=(const NestedLoop&) = delete;

    private:
        QuitSequence& m_sequence;
    };

    // The dialogs must outlive the sequence. The limit counts from start().
    QuitSequence(ModalDialogStack& dialogs, Steps steps, std::chrono::milliseconds limit);

    // Main thread, once: ends the innermost modal dialog at once and the
    // rest from the event loop, within the limit. Later calls do nothing.
    void start();
    bool started() const { return m_started; }

private:
    // One step: see the header's comment.
    void Notify() override;

    ModalDialogStack& m_dialogs;
    const Steps m_steps;
    const std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    int m_nestedLoops = 0;
    bool m_started = false;
};
