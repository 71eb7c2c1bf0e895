// What the controller tests share: a notification sink that records every
// call in order (and hands each to a hook of the test), a bounded wait for the end of the client thread, and a
// scope that gives the test its own HOME and puts the working directory
// back after the controller changed it.
#pragma once

#include "apps/darudazudadu/client.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace z2test {

class RecordingNotify : public z2iveroded::IDarudaZudaduNotify {
public:
    void onConnectError(const z2iveroded::RequestInfo& info) override
    {
        add("connect error " + std::to_string(info.m_code));
    }
    void onFatalError(const z2iveroded::String& message) override
    {
        add("fatal error" + std::string(message.empty() ? "" : " ") + std::string(message.array(), message.length()));
    }
    void onStatus(const z2iveroded::ClientStatus& status) override
    {
        add("status " + std::to_string(static_cast<unsigned int>(status)));
    }
    void onVpnStatus(const z2iveroded::String& status) override
    {
        add("vpn " + std::string(status.array(), status.length()));
    }
    void onDispatch(z2iveroded::ClientType type) override { add("dispatch " + std::to_string(static_cast<int>(type))); }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

    // Called with each call once it is recorded, on the client thread; set
    // it before the run starts.
    std::function<void(const std::string&)> recorded;

private:
    void add(const std::string& call)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(call);
        }
        if (recorded) {
            recorded(call);
        }
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// True once the client thread has ended, false after the time.
inline bool waitForEnd(const z2iveroded::DarudaZudadu& client, std::chrono::seconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (client.isRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A temporary HOME, and the working directory as it was before.
class ControllerScope {
public:
    ControllerScope()
    {
        char directory[PATH_MAX];
        if (::getcwd(directory, sizeof directory) != nullptr) {
            m_cwd = directory;
        }
    }
    ~ControllerScope()
    {
        if (!m_cwd.empty()) {
            static_cast<void>(!::chdir(m_cwd.c_str()));
        }
    }
    ControllerScope(const ControllerScope&) = delete;
    ControllerScope& operator=(const ControllerScope&) = delete;

    const TempHome& home() const { return m_home; }
    // $HOME/.Nuvora/ + relative.
    std::string data(const std::string& relative) const { return m_home / (".Nuvora/" + relative); }

private:
    std::string m_cwd;
    TempHome m_home;
};

}  // namespace z2test
