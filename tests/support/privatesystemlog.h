// A system log of the test's own that reads nothing until the test asks:
// a Unix datagram socket at /dev/log, as a log daemon that stopped reading
// leaves it. It lies in a /dev of the test's own, mounted over /dev in a
// mount namespace of the test program's own (privatemounts.h), where every
// entry of the machine's /dev is bound back in place: the program and
// those it starts reach it as the system log, and nothing outside sees it.
#pragma once

#include "tests/support/privatemounts.h"

#include <string>
#include <vector>

namespace z2test {

class PrivateSystemLog {
public:
    // Mounts it, its /dev made in the folder (which must exist); the test
    // fails when that cannot be done.
    explicit PrivateSystemLog(const std::string& folder);
    // Unmounts it: /dev is the machine's again.
    ~PrivateSystemLog();
    PrivateSystemLog(const PrivateSystemLog&) = delete;
    PrivateSystemLog& operator=(const PrivateSystemLog&) = delete;

    bool mounted() const { return m_mounted; }
    // Queues datagrams of its own until the socket takes no more: a sender
    // that does not wait is refused from then on, one that does waits.
    void fill();
    // Reads again: takes every queued message off the queue, in order, the
    // filling's left out.
    std::vector<std::string> drain();

private:
    std::string m_dev;
    int m_socket = -1;
    bool m_mounted = false;
};

}  // namespace z2test
