#include "libs/base/socketinitializer.h"

#include <csignal>

namespace z2iveroded {

void socketBrokenPipe(int) {}

SocketInitializer::SocketInitializer()
{
    std::signal(SIGPIPE, socketBrokenPipe);
}

}  // namespace z2iveroded
