/*
 * Checks the bridge that turns the client's notifications into wx events for the main thread. A
 * Recorder stands in as the handler that receives them, and the tests call the bridge directly or
 * from a second thread. The events wait in the queue until receivedAll runs the loop; then the
 * whole recorded sequence is compared, so that order, identifier and payload are checked together.
 */
#include "apps/darudazudadu/gui/clientwxevent.h"
#include "tests/gui/harness.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using z2iveroded::ClientStatus;
using z2iveroded::ClientType;

// One event reduced to what is compared. Status and dispatch events (2 and 5) carry the enum's
// number in value and no text; errors and tunnel statuses (1, 4 and 3) carry text and the value 0.
struct Received {
    int id;
    std::string text;
    int value;
    bool operator==(const Received& other) const
    {
        return id == other.id && text == other.text && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const Received& r)
{
    return out << "{" << r.id << ", \"" << r.text << "\", " << r.value << "}";
}

// The frame's place: records every bridge event it is handed, on the main
// thread.
class Recorder : public wxEvtHandler {
public:
    Recorder()
    {
        Bind(EVT_TYPE_CLIENTNOTIFY, [this](wxThreadEvent& event) {
            EXPECT_TRUE(wxIsMainThread());
            received.push_back({event.GetId(), event.GetString().utf8_string(), event.GetInt()});
        });
    }
    std::vector<Received> received;
};

class BridgeTest : public ::testing::Test {
protected:
    // Waits for at least count events, so a surplus one that has come by then stays in received
    // and fails the comparison.
    bool receivedAll(size_t count)
    {
        return z2guitest::pumpUntil([&] { return recorder.received.size() >= count; });
    }

    // Declared before the bridge, which is given its address: members are destroyed in reverse
    // order, so the recorder outlives it.
    Recorder recorder;
    DarudaZudaduGuiNotifyHandler bridge{&recorder};
};

TEST_F(BridgeTest, EachNotificationBecomesOneEventWithItsIdentifierAndPayload)
{
    z2iveroded::RequestInfo failed;
    failed.m_code = 7;
    failed.m_errorString = "Couldn't connect to server";
    failed.m_errorBuf = "Failed to connect to 127.0.0.1 port 1";
    z2iveroded::RequestInfo bare;
    bare.m_code = 28;

    bridge.onConnectError(failed);
    bridge.onConnectError(bare);
    bridge.onFatalError(z2iveroded::String::null);
    bridge.onFatalError("module failed");
    bridge.onStatus(ClientStatus::DownloadingComponents);
    bridge.onStatus(ClientStatus::Finished);
    bridge.onVpnStatus("connected ip=10.8.0.2");
    bridge.onVpnStatus("");
    bridge.onDispatch(ClientType::Hostchecker);
    bridge.onDispatch(ClientType::PluginDllNoTunnel);
    // Nothing arrives before the main thread's loop runs.
    EXPECT_TRUE(recorder.received.empty());

    ASSERT_TRUE(receivedAll(10));
    const std::vector<Received> expected = {
        {1, "Code: 7(Couldn't connect to server)\nFailed to connect to 127.0.0.1 port 1", 0},
        {1, "Code: 28", 0},
        {4, "", 0},
        {4, "module failed", 0},
        {2, "", 2},
        {2, "", 4},
        {3, "connected ip=10.8.0.2", 0},
        {3, "", 0},
        {5, "", 3},
        {5, "", 4},
    };
    EXPECT_EQ(recorder.received, expected);
}

// A tunnel at rest repeats its status at every poll: only changes may wake
// the main thread, and the window, which ignores a repeated text, shows the
// same as if every one had come.
TEST_F(BridgeTest, RepeatedTunnelStatusIsQueuedOnceAndAChangeBackIsQueuedAgain)
{
    for (const char* status : {"connected", "connected", "connected", "", "", "connected", "connected"}) {
        bridge.onVpnStatus(status);
    }
    // The seven calls above leave three events, from the first, fourth and sixth. This fourth
    // event marks the end: a repeat queued by mistake would stand before it and show in the
    // comparison.
    bridge.onStatus(ClientStatus::Finished);
    ASSERT_TRUE(receivedAll(4));
    const std::vector<Received> expected = {
        {3, "connected", 0},
        {3, "", 0},
        {3, "connected", 0},
        {2, "", 4},
    };
    EXPECT_EQ(recorder.received, expected);
}

TEST_F(BridgeTest, ThousandMixedNotificationsFromTheClientThreadArriveInOrder)
{
    std::vector<Received> sent;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 4) {
        case 0:
            sent.push_back({2, "", 1 + i % 5});
            break;
        case 1:
        case 2:
            // The number makes each text differ from the last one; equal neighbours would be
            // queued once and the count never reached.
            sent.push_back({3, "status " + std::to_string(i), 0});
            break;
        default:
            sent.push_back({5, "", 2 + i % 3});
            break;
        }
    }
    std::thread client([&] {
        for (const Received& r : sent) {
            if (r.id == 2) {
                bridge.onStatus(static_cast<ClientStatus>(r.value));
            } else if (r.id == 3) {
                bridge.onVpnStatus(z2iveroded::String(r.text.c_str()).clone());
            } else {
                bridge.onDispatch(static_cast<ClientType>(r.value));
            }
        }
    });
    // The main thread runs no loop while it waits here, so the bridge must queue its events
    // without waiting for them to be handled.
    client.join();
    ASSERT_TRUE(receivedAll(sent.size()));
    EXPECT_EQ(recorder.received, sent);
}

}  // namespace
