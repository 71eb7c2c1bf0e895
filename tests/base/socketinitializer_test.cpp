#include "libs/base/socketinitializer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace z2iveroded {
namespace {

TEST(SocketInitializer, InstallsItsOwnBrokenPipeHandlerAtStartUp)
{
    struct sigaction current = {};
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
    EXPECT_EQ(&socketBrokenPipe, current.sa_handler);
}

// In a child: the write must come back with EPIPE, and the child must live
// to report it.
TEST(SocketInitializer, WritingToAClosedConnectionFailsInsteadOfEndingTheProcess)
{
    EXPECT_EXIT(
        {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
                std::exit(2);
            }
            close(ends[1]);
            ssize_t written = write(ends[0], "x", 1);
            std::exit(written == -1 && errno == EPIPE ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace z2iveroded
