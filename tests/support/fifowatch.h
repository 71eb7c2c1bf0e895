// A FIFO that a test puts where the code under test may open it: an open
// of it that waits for a peer (the fault under test) is released once the
// hang limit has passed, by the watch opening the FIFO itself for reading
// and writing, and the watch tells that it had to. So a test of "no open
// waits" fails, rather than hangs, when one does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace z2test {

class FifoWatch {
public:
    // Makes the FIFO (0600) at path, whose folder must exist; the test
    // fails when it cannot.
    explicit FifoWatch(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(30));
    // Ends the watch; the FIFO stays.
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // True once the watch had to release the FIFO: something waited on it
    // for the whole limit.
    bool released() const;

private:
    std::string m_path;
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_ending = false;
    bool m_released = false;
    int m_peer = -1;
    std::thread m_watch;
};

}  // namespace z2test
