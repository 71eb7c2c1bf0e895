// The tests' proxy notification hook: counts the calls. The hook cannot be
// cleared once set, so one object serves the whole test program; each
// test resets the counts it reads.
#pragma once

#include "libs/base/net/proxyio.h"

#include <atomic>

namespace z2test {

class CountingNotify : public z2iveroded::ProxyIO::Notify {
public:
    // The process's hook, set on first use.
    static CountingNotify& installed()
    {
        static CountingNotify notify;
        z2iveroded::ProxyIO::setNotify(notify);
        notify.connectionFailed = 0;
        notify.credentialsRefused = 0;
        return notify;
    }

    void onConnectionFailed(z2iveroded::ProxyIO&) override { ++connectionFailed; }
    void onCredentialsRefused(z2iveroded::ProxyIO&) override { ++credentialsRefused; }

    std::atomic<int> connectionFailed{0};
    std::atomic<int> credentialsRefused{0};
};

}  // namespace z2test
