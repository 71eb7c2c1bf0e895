// The termination signals, acted on by a thread of the program's own: the
// handler only writes the signal's number into a pipe that this thread
// reads, so that a signal is acted on whatever the main thread waits for
// (an X server that answers nothing, a dialog's loop).
//
// SIGTERM and SIGINT are always handled: session managers and scripts send
// them to end the program (a shell ignores SIGINT for a script's
// background job of its own accord, and the script may still send it on).
// SIGHUP is handled unless it is ignored when the handling begins: a
// starter that ignores it does so on purpose (nohup, so that the program
// outlives its terminal), and it stays ignored.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

// Empties the calling thread's signal mask: a signal that the starter
// blocked (a session manager's SIGTERM) would never reach its handler, nor
// a child's end the toolkit. First in main(), before any thread starts:
// a thread takes the mask of the thread that starts it.
void unblockInheritedSignals();

class TerminationSignals {
public:
    // Called on the signals' thread with each signal's number as it comes.
    using Action = std::function<void(int number)>;

    // Installs the handlers and starts the thread. One object at a time in
    // a process.
    explicit TerminationSignals(Action action);
    // Puts back what each handled signal did before, then ends the thread
    // once an action under way has returned.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct Handled {
        int number;
        struct sigaction before;
    };

    void run();

    const Action m_action;
    Handled m_handled[3];
    int m_handledCount = 0;
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};
