// The one bound of a quit, started by the first party that quits, from
// any thread: the main thread's quit, or the thread that a termination
// signal is acted on, while the main thread may be held (an X server that
// answers nothing, a dialog's loop). Every part of the end counts that
// bound (QuitBound), so there is never a second clock; its start also stops
// the run it is given, so that a quit begun where the main thread cannot
// act still stops the run and, at the bound, ends the program.
#pragma once

#include "apps/darudazudadu/gui/quitbound.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class QuitClock {
public:
    // The run whose end the quit waits for: the client core's.
    struct Run {
        // Stops the run; any thread, returns at once.
        std::function<void()> stop;
        QuitBound::ClientThreadEnded ended;
    };

    // Gives the clock the run for as long as this object lives: a start
    // stops it (at once, where the quit has begun already), and the last
    // resort asks it whether its thread has ended. Without a run, no client
    // thread holds the end. Main thread; the clock must outlive it.
    class Attached {
    public:
        Attached(QuitClock& clock, Run run);
        // Waits for a stop or a question of the run under way, so that the
        // run may go once this has returned.
        ~Attached();
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

    private:
        QuitClock& m_clock;
    };

    // The bound's limit and its last resort (QuitBound: none, and it only
    // counts).
    QuitClock(std::chrono::milliseconds limit, QuitBound::LastResort lastResort);
    QuitClock(const QuitClock&) = delete;
    QuitClock& operator=(const QuitClock&) = delete;

    // The first call starts the bound and stops the run; later ones do
    // nothing. The bound then counts the limit and the allowance: the time
    // that steps of the program's own, which the quit does not cut short,
    // may still take. Any thread; returns at once.
    void start(std::chrono::milliseconds allowance = std::chrono::milliseconds::zero());
    // Any thread.
    bool started() const;
    // True once the bound has passed; false before the start. Any thread.
    bool passed() const;
    // The running time left to the bound; the whole limit before the start.
    // Any thread.
    std::chrono::milliseconds remaining() const;

private:
    // What the bound asks of the run, or of its absence. With m_lock held.
    QuitBound::ClientThreadEnded question() const;

    const std::chrono::milliseconds m_limit;
    const QuitBound::LastResort m_lastResort;
    mutable std::mutex m_lock;
    std::optional<Run> m_run;
    std::optional<QuitBound> m_bound;
};
