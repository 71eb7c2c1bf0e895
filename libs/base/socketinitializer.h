// The process-wide set-up of the socket layer, built during start-up: it
// installs an empty handler for the broken-pipe signal, so that writing to a
// connection the peer has closed fails with an error (EPIPE) instead of
// ending the process. The handler stays installed until the process ends.
#pragma once

namespace z2iveroded {

// The broken-pipe handler: does nothing.
void socketBrokenPipe(int signal);

class SocketInitializer {
public:
    static SocketInitializer singleton;

    SocketInitializer();
    SocketInitializer(const SocketInitializer&) = delete;
    SocketInitializer& operator=(const SocketInitializer&) = delete;
};

}  // namespace z2iveroded
