#include "libs/base/io.h"
#include "libs/base/net/socketicmpio.h"
#include "libs/base/net/socketio.h"
#include "libs/base/net/socketservericmpio.h"
#include "libs/base/net/socketserverudpio.h"
#include "libs/base/net/socketudpio.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace z2iveroded {
namespace {

// The datagram entries of the start-up order, seen in a fresh process that
// has done nothing else: each cell holds its own factory, the TCP cells are
// untouched, and each factory makes its own class with its mode.
bool datagramEntriesInPlace()
{
    struct Cell {
        IO::Type type;
        IO::Mode mode;
        IO::Factory factory;
        const char* className;
    };
    const Cell cells[] = {
        {IO::SERVER, IO::UDP, &SocketServerUdpIO::factory, "SocketServerUdpIO"},
        {IO::CLIENT, IO::UDP, &SocketUdpIO::factory, "SocketUdpIO"},
        {IO::CLIENT, IO::ICMP, &SocketIcmpIO::factory, "SocketIcmpIO"},
        {IO::SERVER, IO::ICMP, &SocketServerIcmpIO::factory, "SocketServerIcmpIO"},
    };
    bool ok = IO::ms_terminal.get(IO::SERVER, IO::TCP) == &SocketIO::factory &&
              IO::ms_terminal.get(IO::CLIENT, IO::TCP) == &SocketIO::factory;
    for (const Cell& cell : cells) {
        ok = ok && IO::ms_terminal.get(cell.type, cell.mode) == cell.factory;
        gc::Pointer<IO> channel(IO::create(cell.type, cell.mode));
        ok = ok && String(channel->getClassName()) == cell.className && channel->getMode() == cell.mode;
    }
    return ok;
}

TEST(StartUpNetwork, AFreshProcessHasTheDatagramFactories)
{
    EXPECT_EXIT(std::exit(datagramEntriesInPlace() ? 0 : 1), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace z2iveroded
