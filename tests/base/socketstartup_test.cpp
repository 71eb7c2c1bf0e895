#include "libs/base/io.h"
#include "libs/base/net/socketio.h"
#include "libs/base/socketinitializer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace z2iveroded {
namespace {

// What the network entries of the start-up order leave behind, seen in a
// fresh process that has done nothing else.
bool networkEntriesInPlace()
{
    bool ok = IO::ms_terminal.get(IO::SERVER, IO::TCP) == &SocketIO::factory &&
              IO::ms_terminal.get(IO::CLIENT, IO::TCP) == &SocketIO::factory;
    struct sigaction current = {};
    ok = ok && sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == &socketBrokenPipe;
    const SocketData& defaults = SocketIO::ms_data;
    ok = ok && defaults.getRecvTimeout() == 90000 && defaults.getSendTimeout() == 90000 &&
         defaults.getTcpNoDelay() && defaults.getSelectMethod() == SelectMethod::AUTO;
    ok = ok && SocketInitializer::singleton.m_tcp == 0 && SocketInitializer::singleton.m_udp == 0;
    return ok;
}

TEST(StartUpNetwork, AFreshProcessHasTheSocketFactoriesAndDefaultOptions)
{
    EXPECT_EXIT(std::exit(networkEntriesInPlace() ? 0 : 1), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace z2iveroded
