// The bound of the program's end, kept on a thread of its own, which waits
// on nothing of the rest of the program: it counts the time that the
// program could run since the quit began, and, where a last resort is
// given, calls it once the bound and a grace after it have passed, however
// the main thread is held (a loop that nothing ends, a call that blocks).
//
// A freeze (the process stopped, a paused virtual machine) is not counted:
// what the quit waits for needs its time once the program runs again. The
// count goes in ticks; a tick that took far longer than asked was a freeze,
// and counts as a long tick only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QuitBound {
public:
    // Ends the process; called on the bound's thread. clientThreadHeld is
    // what the bound learnt of the client core's thread (askClientThread).
    using LastResort = void (*)(bool clientThreadHeld);
    // True once the client core's thread has ended; never waits.
    using ClientThreadEnded = std::function<bool()>;

    // The time left to the main thread's own end after the bound, before
    // the last resort ends the program: it covers that end's own bounded
    // steps (the log's writer, a look at the client thread).
    static constexpr std::chrono::milliseconds grace{1000};

    // Starts counting, from zero. Without a last resort the thread only
    // counts (and stops with this object).
    QuitBound(std::chrono::milliseconds limit, LastResort lastResort);
    // With a last resort the thread stays: the program's end may still
    // need it once the main thread has let this object go.
    ~QuitBound();
    QuitBound(const QuitBound&) = delete;
    QuitBound& operator=(const QuitBound&) = delete;

    // True once the running time counted reaches the limit.
    bool passed() const;
    // The running time left to the limit; zero once it has passed.
    std::chrono::milliseconds remaining() const;
    // What the last resort asks, on the bound's thread, the moment it
    // acts: whether the client core's thread has ended. With none (the
    // default) the thread counts as held. Any thread; a question being
    // asked is waited for, so that what the old one uses may go once this
    // returns.
    void askClientThread(ClientThreadEnded ended);

private:
    struct Count;
    std::shared_ptr<Count> m_count;
};
