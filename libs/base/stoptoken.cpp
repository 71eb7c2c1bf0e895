#include "libs/base/stoptoken.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace z2iveroded {

namespace detail {

std::atomic<void (*)()> stopCallbackAwaitsCall{nullptr};

struct StopState {
    explicit StopState(bool canStop) : stoppable(canStop) {}

    // False for the one state of the tokens that never stop: nobody can
    // stop it, so a callback on it is never registered.
    const bool stoppable;
    // Set once, under the lock (for the waits), and read without it.
    std::atomic<bool> stopped{false};
    std::mutex lock;
    std::condition_variable changed;
    // Registered and not yet called, in the order of registration.
    std::vector<StopCallback*> callbacks;
    // The callback being called by stop(), and the thread calling it.
    StopCallback* running = nullptr;
    std::thread::id stopper;

    bool hasStopped() const { return stopped.load(std::memory_order_acquire); }

    void stop()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (hasStopped()) {
            return;
        }
        stopped.store(true, std::memory_order_release);
        stopper = std::this_thread::get_id();
        changed.notify_all();
        while (!callbacks.empty()) {
            running = callbacks.front();
            callbacks.erase(callbacks.begin());
            // Called unlocked: a wake may take locks of its own that other
            // threads hold while they register or deregister.
            guard.unlock();
            running->m_wake();
            guard.lock();
            running = nullptr;
            changed.notify_all();
        }
    }
};

}  // namespace detail

namespace {

// The state of every token that never stops: built on first use and never
// destroyed, since a token in a static may be used until the process ends.
// It is shared without an owner: copies of the pointer count nothing.
std::shared_ptr<detail::StopState> neverStoppingState()
{
    static detail::StopState* const state = new detail::StopState(false);
    return std::shared_ptr<detail::StopState>(std::shared_ptr<detail::StopState>(), state);
}

}  // namespace

StopToken::StopToken() : m_state(neverStoppingState()) {}

bool StopToken::stopped() const
{
    return m_state->hasStopped();
}

bool StopToken::waitFor(std::uint64_t ms) const
{
    // Far beyond any period a caller passes, and no overflow of the clock.
    const std::uint64_t capped = std::min<std::uint64_t>(ms, std::uint64_t{1} << 40);
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, std::chrono::milliseconds(capped),
                                     [this] { return m_state->hasStopped(); });
}

StopSource::StopSource() : m_state(std::make_shared<detail::StopState>(true)) {}

bool StopSource::stopped() const
{
    return m_state->hasStopped();
}

void StopSource::stop()
{
    m_state->stop();
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> wake)
    : m_state(token.m_state), m_wake(std::move(wake))
{
    if (!m_state->stoppable) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->hasStopped()) {
            m_state->callbacks.push_back(this);
            return;
        }
    }
    m_wake();
}

StopCallback::~StopCallback()
{
    if (!m_state->stoppable) {
        return;
    }
    std::unique_lock<std::mutex> guard(m_state->lock);
    auto& callbacks = m_state->callbacks;
    const auto registered = std::find(callbacks.begin(), callbacks.end(), this);
    if (registered != callbacks.end()) {
        callbacks.erase(registered);
        return;
    }
    if (m_state->running == this && m_state->stopper != std::this_thread::get_id()) {
        if (void (*awaits)() = detail::stopCallbackAwaitsCall.load(std::memory_order_acquire)) {
            awaits();
        }
        m_state->changed.wait(guard, [this] { return m_state->running != this; });
    }
}

}  // namespace z2iveroded
