/*
 * Makes a FIFO and starts a thread that waits for the destructor's signal; if the limit passes
 * first, the thread opens both ends and records the release.
 */
#include "tests/support/fifowatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace z2test {

FifoWatch::FifoWatch(const std::string& path, std::chrono::seconds limit) : m_path(path)
{
    EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
    m_watch = std::thread([this, limit] {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_ended.wait_for(guard, limit, [this] { return m_ending; })) {
            // Both ends at once: a reader's open and a writer's go on.
            m_peer = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            m_released = true;
        }
    });
}

FifoWatch::~FifoWatch()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ending = true;
    }
    m_ended.notify_all();
    // The join comes before m_peer is looked at: the thread may still be opening the FIFO, and
    // that descriptor has to be closed here.
    m_watch.join();
    if (m_peer >= 0) {
        ::close(m_peer);
    }
}

bool FifoWatch::released() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_released;
}

}  // namespace z2test
