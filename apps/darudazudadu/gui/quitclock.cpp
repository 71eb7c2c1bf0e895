/*
 * Joins one bound and at most one run under a single mutex, in whichever order they arrive: the
 * later of start() and Attached stops the run and hands the bound its question.
 */
#include "apps/darudazudadu/gui/quitclock.h"

#include "libs/base/check.h"

#include <utility>

QuitClock::Attached::Attached(QuitClock& clock, Run run) : m_clock(clock)
{
    const std::lock_guard<std::mutex> guard(m_clock.m_lock);
    z2iveroded::stopUnless(!m_clock.m_run, "!m_clock.m_run");
    m_clock.m_run = std::move(run);
    if (m_clock.m_bound) {
        // Called with m_lock held, so the run's stop must not call back into the clock.
        m_clock.m_run->stop();
        m_clock.m_bound->askClientThread(m_clock.question());
    }
}

QuitClock::Attached::~Attached()
{
    const std::lock_guard<std::mutex> guard(m_clock.m_lock);
    m_clock.m_run.reset();
    if (m_clock.m_bound) {
        // With the run reset, the new question answers true at once.
        m_clock.m_bound->askClientThread(m_clock.question());
    }
}

QuitClock::QuitClock(std::chrono::milliseconds limit, QuitBound::LastResort lastResort)
    : m_limit(limit), m_lastResort(lastResort)
{
}

void QuitClock::start(std::chrono::milliseconds allowance)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_bound) {
        return;
    }
    // A limit of 1500 ms and an allowance of 500 make a bound of 2000.
    m_bound.emplace(m_limit + allowance, m_lastResort);
    m_bound->askClientThread(question());
    if (m_run) {
        m_run->stop();
    }
}

bool QuitClock::started() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_bound.has_value();
}

bool QuitClock::passed() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_bound && m_bound->passed();
}

std::chrono::milliseconds QuitClock::remaining() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_bound ? m_bound->remaining() : m_limit;
}

// Hands out a copy of the callable, so the bound's thread can ask without taking m_lock, whose
// holder may be waiting for that thread in askClientThread.
QuitBound::ClientThreadEnded QuitClock::question() const
{
    // A run that has gone ended its thread first: its owner waits for it.
    return m_run ? m_run->ended : [] { return true; };
}
