// The stop of one run. A StopSource is made when a run starts; each piece of
// work that the run starts (a transfer, an unpacking, a wait between two
// polls) takes a StopToken of it when it starts and asks that token, never a
// shared flag. stop() sets the state once for good: a later run makes a new
// source, so nothing it does can revive the work of a stopped run.
//
// stop() may come from any thread at any moment. It wakes every waitFor in
// progress and calls the StopCallbacks registered on the state, on the
// stopping thread, each once; a work item that blocks in a foreign call
// (libcurl's poll, say) registers one that wakes that call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace z2iveroded {

namespace detail {
struct StopState;

// A seam for tests: when set, a StopCallback's destructor calls it as it
// begins to wait for its call running on another thread (the state's lock
// held, so it must not use the state), so that a test can let that call
// return only once the destructor waits for it. Null in the product.
extern std::atomic<void (*)()> stopCallbackAwaitsCall;
}  // namespace detail

class StopCallback;

// A view of one run's stop state; copies share it. Thread-safe.
class StopToken {
public:
    // A token that never stops: for work outside any run. All of them share
    // one state, so making or copying one allocates and counts nothing, and
    // a StopCallback on one is never called.
    StopToken();

    // Without a lock: once true, what the stopping thread did before stop()
    // is seen by the caller.
    bool stopped() const;
    // Blocks until ms milliseconds have passed on the steady clock or the
    // state stops; true when it stopped (at once when it already has).
    // Takes no lock of the caller's.
    bool waitFor(std::uint64_t ms) const;

private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<detail::StopState> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::StopState> m_state;
};

// The owner's side of one run's stop state. Thread-safe.
class StopSource {
public:
    // A state that has not stopped.
    StopSource();

    StopToken token() const { return StopToken(m_state); }
    bool stopped() const;
    // Stops the state: wakes the waits and calls each registered callback
    // once, on this thread, returning after they have returned. Further
    // calls do nothing.
    void stop();

private:
    std::shared_ptr<detail::StopState> m_state;
};

// Calls wake once when the token's state stops: at once, on the
// constructing thread, when it already has. The destructor deregisters it;
// when the call runs on another thread at that moment, the destructor waits
// for it to return, so wake may use what outlives the callback object.
// wake must not throw, nor destroy its own callback.
class StopCallback {
public:
    StopCallback(const StopToken& token, std::function<void()> wake);
    ~StopCallback();
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    friend struct detail::StopState;

    std::shared_ptr<detail::StopState> m_state;
    std::function<void()> m_wake;
};

}  // namespace z2iveroded
