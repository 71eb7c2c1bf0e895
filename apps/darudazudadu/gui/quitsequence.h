// The end of the program once the user has quit (or a signal asked the
// same): the steps that follow the stop of the client core, driven by a
// timer on the main thread, so that no step waits for the core without a
// bound and nothing is destroyed under a handler that is still running.
//
// Each tick ends what runs a nested event loop: the innermost open modal
// dialog, and every marked loop that has a way to end (a popup menu, which
// Quit closes). Once no dialog is open and no handler that runs a nested
// event loop is on the stack, the program finishes as soon as the client
// core's thread has ended. When the time is up first, the process is
// abandoned instead, naming what still held: the core's thread (a module
// call that never returns), a nested loop that could not be ended, or both.
#pragma once

#include "apps/darudazudadu/gui/modaldialogstack.h"

#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <vector>

// What kept the orderly end from coming within the time; at least one holds.
struct QuitHolds {
    // The client core's thread has not ended.
    bool clientThread;
    // A nested event loop (a modal dialog's, a popup menu's) has not returned.
    bool nestedLoop;
};

class QuitSequence : private wxTimer {
public:
    using Abandon = std::function<void(const QuitHolds&)>;

    struct Steps {
        // True once the client core's thread has ended; must not wait.
        std::function<bool()> coreEnded;
        // The orderly end (the main frame is destroyed); called once.
        std::function<void()> finish;
        // Ends the process without what holds; called at most once. The
        // program's never returns; a test's stand-in does, and the
        // sequence then goes on as before.
        Abandon abandon;
    };

    // Marks a handler that runs a nested event loop, for as long as it lives.
    // Main thread.
    class NestedLoop {
    public:
        // `end`, when given, makes the loop return (a popup menu's: it
        // closes the menu); the sequence calls it on each tick while the
        // loop lives. Without it (a modal dialog's loop, which the sequence
        // ends through the dialog) the sequence waits for the loop.
        NestedLoop(QuitSequence& sequence, std::function<void()> end);
        ~NestedLoop();
        NestedLoop(const NestedLoop&) = delete;
        NestedLoop& operator=(const NestedLoop&) = delete;

    private:
        friend class QuitSequence;

        QuitSequence& m_sequence;
        const std::function<void()> m_end;
    };

    // The dialogs must outlive the sequence. The limit counts from start().
    QuitSequence(ModalDialogStack& dialogs, Steps steps, std::chrono::milliseconds limit);

    // Main thread, once: ends the nested loops that can end at once and the
    // rest from the event loop, within the limit. Later calls do nothing.
    void start();
    bool started() const { return m_started; }

private:
    // One step: see the header's comment.
    void Notify() override;
    void endNestedLoops();
    bool nestedLoopOpen();

    ModalDialogStack& m_dialogs;
    const Steps m_steps;
    const std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    // In the order they began; each removes itself when its loop returns.
    std::vector<const NestedLoop*> m_nestedLoops;
    bool m_started = false;
    bool m_abandoned = false;
};
