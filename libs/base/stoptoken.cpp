#include "libs/base/stoptoken.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace z2iveroded {

namespace detail {

struct StopState {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    // Registered and not yet called, in the order of registration.
    std::vector<StopCallback*> callbacks;
    // The callback being called by stop(), and the thread calling it.
    StopCallback* running = nullptr;
    std::thread::id stopper;

    void stop()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (stopped) {
            return;
        }
        stopped = true;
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

StopToken::StopToken() : m_state(std::make_shared<detail::StopState>()) {}

bool StopToken::stopped() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->stopped;
}

bool StopToken::waitFor(std::uint64_t ms) const
{
    // Far beyond any period a caller passes, and no overflow of the clock.
    const std::uint64_t capped = std::min<std::uint64_t>(ms, std::uint64_t{1} << 40);
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, std::chrono::milliseconds(capped),
                                     [this] { return m_state->stopped; });
}

StopSource::StopSource() : m_state(std::make_shared<detail::StopState>()) {}

bool StopSource::stopped() const
{
    return token().stopped();
}

void StopSource::stop()
{
    m_state->stop();
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> wake)
    : m_state(token.m_state), m_wake(std::move(wake))
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->stopped) {
            m_state->callbacks.push_back(this);
            return;
        }
    }
    m_wake();
}

StopCallback::~StopCallback()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    auto& callbacks = m_state->callbacks;
    const auto registered = std::find(callbacks.begin(), callbacks.end(), this);
    if (registered != callbacks.end()) {
        callbacks.erase(registered);
        return;
    }
    if (m_state->stopper != std::this_thread::get_id()) {
        m_state->changed.wait(guard, [this] { return m_state->running != this; });
    }
}

}  // namespace z2iveroded
