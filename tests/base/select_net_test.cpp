/*
 * Checks the poll() and select() selectors against real descriptors. The shared cases run once per
 * implementation on one end of a connected Unix socket pair, with the other end sending the bytes
 * that make it readable. A wait goes through reset(), select() and result() in that order, and the
 * same Select flags carry the question in and the answer out. Two further cases cover what the
 * implementations do differently: unasked errors from poll() and the descriptor limit of select().
 */
#include "libs/base/net/select.h"

#include "tests/base/socketpeers.h"

#include <gtest/gtest.h>

#include <memory>

namespace z2iveroded {
namespace {

using z2test::secondsSince;

// Takes the descriptor by reference because the selector goes on reading the caller's variable; a
// copy made here would be gone when the function returns.
std::unique_ptr<ISelector1> make(bool poll, const int& descriptor)
{
    if (poll) {
        return std::make_unique<Poll1>(descriptor);
    }
    return std::make_unique<Select1>(descriptor);
}

Select ask(bool read, bool write, bool error)
{
    Select flags;
    flags.read = read;
    flags.write = write;
    flags.error = error;
    return flags;
}

// A wait through the selector: the system result, and the flags that hold.
int wait(ISelector1& selector, Select& flags, unsigned int ms)
{
    selector.reset(flags);
    const int result = selector.select(flags, ms);
    selector.result(flags);
    return result;
}

class Selectors : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends)); }
    void TearDown() override
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }

    int m_ends[2];
};

TEST_P(Selectors, AZeroWaitReturnsAtOnceAndATimeOutLeavesEveryFlagFalse)
{
    auto selector = make(GetParam(), m_ends[0]);
    Select flags = ask(true, false, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, wait(*selector, flags, 0));
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_FALSE(flags.read);
    EXPECT_FALSE(flags.error);
    // The answer has overwritten the question, so the flags are asked anew before the second wait.
    flags = ask(true, false, true);
    EXPECT_EQ(0, wait(*selector, flags, 30));
    EXPECT_FALSE(flags.read);
    EXPECT_FALSE(flags.error);
}

TEST_P(Selectors, ReportOnlyTheAskedConditionsThatHold)
{
    auto selector = make(GetParam(), m_ends[0]);
    ASSERT_EQ(1, ::send(m_ends[1], "x", 1, 0));
    Select flags = ask(true, true, false);
    // One byte waits and the send buffer has room, so two conditions hold. poll() counts ready
    // descriptors and gives 1; select() counts set bits over its sets and gives 2.
    EXPECT_EQ(GetParam() ? 1 : 2, wait(*selector, flags, 1000));
    EXPECT_TRUE(flags.read);
    EXPECT_TRUE(flags.write);
    EXPECT_FALSE(flags.error);
    flags = ask(false, true, false);
    EXPECT_GT(wait(*selector, flags, 1000), 0);
    EXPECT_FALSE(flags.read);
    EXPECT_TRUE(flags.write);
}

// The selector reads the descriptor field at each reset, not a copy.
TEST_P(Selectors, WatchTheDescriptorFieldAsItIsNow)
{
    int field = m_ends[1];
    auto selector = make(GetParam(), field);
    field = m_ends[0];
    ASSERT_EQ(1, ::send(m_ends[1], "x", 1, 0));
    Select flags = ask(true, false, false);
    EXPECT_EQ(1, wait(*selector, flags, 1000));
    EXPECT_TRUE(flags.read);
}

INSTANTIATE_TEST_SUITE_P(PollAndSelect, Selectors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Poll" : "Select");
                         });

// poll reports an error unasked; the flag is set when it was asked.
TEST(Poll1, ReportsAPendingSocketErrorWithoutAskingForIt)
{
    z2test::RawListener listener;
    const int client = listener.connectClient();
    const int server = listener.accept();
    ASSERT_GE(server, 0);
    // A linger time of zero makes close() reset the connection instead of ending it in order; the
    // reset leaves the client with a pending error.
    linger reset{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Poll1 selector(client);
    Select flags = ask(false, false, true);
    EXPECT_EQ(1, wait(selector, flags, 1000));
    EXPECT_TRUE(flags.error);
}

TEST(Select1, RefusesADescriptorPastItsSets)
{
    const int high = FD_SETSIZE + 10;
    Select1 selector(high);
    Select flags = ask(true, true, true);
    // errno is cleared so that EINVAL can come from this call alone.
    errno = 0;
    EXPECT_EQ(-1, wait(selector, flags, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(flags.read || flags.write || flags.error);
}

}  // namespace
}  // namespace z2iveroded
