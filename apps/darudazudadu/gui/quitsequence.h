// The end of the program once the user has quit (or a signal asked the
// same): the steps that follow the stop of the client core, driven by a
// timer on the main thread, so that no step waits for the core without a
// bound and nothing is destroyed under a handler that is still running.
//
// Each tick ends what runs a nested event loop: the innermost open modal
// dialog, and every marked loop that has a way to end (a popup menu, which
// Quit closes). Once no dialog is open and no nested event loop is on the
// stack (a marked one, or any other that dispatches this timer, such as a
// menu the toolkit opened itself), the program finishes as soon as the
// client core's thread has ended. When the time is up first, the sequence
// looks at the core's thread once more, then the process is abandoned,
// naming what still held: the core's thread (a module call that never
// returns), a nested loop that could not be ended, or both.
//
// The time is the running time of the quit's one bound (QuitClock), which
// a termination signal's thread may have started before: a freeze of the
// process is not counted. Where the main thread cannot come back to run a
// tick at all, the bound's last resort, on a thread of its own, ends the
// program.
#pragma once

#include "apps/darudazudadu/gui/modaldialogstack.h"
#include "apps/darudazudadu/gui/quitclock.h"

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
        // True once the client core's thread has ended, waiting for it that
        // many milliseconds at most (0 on every tick).
        std::function<bool(unsigned long)> coreEnded;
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

    // The dialogs and the clock must outlive the sequence.
    QuitSequence(ModalDialogStack& dialogs, Steps steps, QuitClock& clock);

    // Main thread, once: starts the clock, unless a signal's thread has,
    // then ends the nested loops that can end at once and the rest from the
    // event loop, within the clock's bound. Later calls do nothing.
    void start();
    bool started() const { return m_started; }
    // The running time left to the bound; the whole limit before the
    // clock's start.
    std::chrono::milliseconds remaining() const { return m_clock.remaining(); }

private:
    // One step: see the header's comment.
    void Notify() override;
    void endNestedLoops();
    bool nestedLoopOpen();

    ModalDialogStack& m_dialogs;
    const Steps m_steps;
    QuitClock& m_clock;
    bool m_started = false;
    // In the order they began; each removes itself when its loop returns.
    std::vector<const NestedLoop*> m_nestedLoops;
    bool m_abandoned = false;
};
