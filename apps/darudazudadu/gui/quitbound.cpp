/*
 * Counts running time on a detached thread, which also calls the last resort. Thread and object
 * share one Count, whose time and stop flag are atomic, so reading the time never waits for a
 * question in progress.
 */
#include "apps/darudazudadu/gui/quitbound.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using std::chrono::milliseconds;

const milliseconds tick{20};
// Longer than a busy machine keeps a sleeping thread waiting; a tick that
// took longer spanned a freeze, and counts this much.
const milliseconds longestTick{200};

}  // namespace

// Shared by the object and its thread: either may go first.
struct QuitBound::Count {
    Count(milliseconds limit, LastResort lastResort) : limit(limit), lastResort(lastResort) {}

    void run()
    {
        auto last = std::chrono::steady_clock::now();
        while (!stopped.load()) {
            std::this_thread::sleep_for(tick);
            const auto now = std::chrono::steady_clock::now();
            // A sleep that took 23 ms adds 23; one that spanned a stop of 5 s adds 200.
            const auto counted = std::min(std::chrono::duration_cast<milliseconds>(now - last), longestTick);
            last = now;
            elapsed += counted.count();
            // With a limit of 1500 ms, this holds from the first tick whose count reaches 2500.
            if (lastResort != nullptr && milliseconds(elapsed.load()) >= limit + grace) {
                lastResort(!clientThreadHasEnded());
                return;
            }
        }
    }

    bool clientThreadHasEnded()
    {
        // Held while the question runs, so askClientThread cannot replace it midway; the question
        // itself must not call askClientThread, which would deadlock.
        const std::lock_guard<std::mutex> asking(questionLock);
        return clientThreadEnded && clientThreadEnded();
    }

    const milliseconds limit;
    const LastResort lastResort;
    std::atomic<milliseconds::rep> elapsed{0};
    std::atomic<bool> stopped{false};
    std::mutex questionLock;
    ClientThreadEnded clientThreadEnded;
};

QuitBound::QuitBound(milliseconds limit, LastResort lastResort)
    : m_count(std::make_shared<Count>(limit, lastResort))
{
    std::thread([count = m_count] { count->run(); }).detach();
}

QuitBound::~QuitBound()
{
    // The flag is not waited for: the thread sees it after its current sleep.
    if (m_count->lastResort == nullptr) {
        m_count->stopped = true;
    }
}

bool QuitBound::passed() const
{
    return remaining() == milliseconds::zero();
}

milliseconds QuitBound::remaining() const
{
    // The count runs on past the limit during the grace, hence the floor at zero, which passed()
    // compares with.
    return std::max(m_count->limit - milliseconds(m_count->elapsed.load()), milliseconds::zero());
}

void QuitBound::askClientThread(ClientThreadEnded ended)
{
    const std::lock_guard<std::mutex> asking(m_count->questionLock);
    m_count->clientThreadEnded = std::move(ended);
}
