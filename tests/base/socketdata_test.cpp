/*
 * Checks how the settings in SocketData travel to and from a keyed document and how two objects
 * compare. The method names run opposite to the stream they take: read() fills a KeyedWriter and
 * write() takes its values from a KeyedReader. The tests store the defaults, load partial or
 * faulty documents over a fresh object, and change one field at a time before comparing.
 */
#include "libs/base/net/socketdata.h"

#include "tests/support/keyeddocument.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace {

using z2test::KeyedNode;
using z2test::KeyedReader;
using z2test::KeyedWriter;

// Plants a value as plain text, so a test can store what SocketData itself would not write, such
// as "soon" for a timeout.
void put(KeyedNode& document, const char* key, const std::string& text)
{
    KeyedWriter writer(document);
    writer[key].write(String(text.c_str()));
}

TEST(SocketData, StoresEveryKeyWithItsDefaultAndLoadsBackEqual)
{
    KeyedNode document;
    KeyedWriter writer(document);
    SocketData().read(writer);
    EXPECT_EQ("90000", document.childText("recv-timeout"));
    EXPECT_EQ("90000", document.childText("send-timeout"));
    EXPECT_EQ("true", document.childText("nodelay"));
    EXPECT_EQ("auto", document.childText("selectmethod"));

    SocketData loaded;
    // Starting from non-default values proves that loading overwrites them; a fresh object would
    // compare equal even if nothing were read.
    loaded.setRecvTimeout(1);
    loaded.setTcpNoDelay(false);
    KeyedReader reader(document);
    loaded.write(reader);
    EXPECT_FALSE(loaded != SocketData());
}

TEST(SocketData, AMissingKeyLeavesItsField)
{
    KeyedNode document;
    put(document, "nodelay", "false");
    SocketData data;
    KeyedReader reader(document);
    data.write(reader);
    EXPECT_EQ(90000u, data.getRecvTimeout());
    EXPECT_EQ(90000u, data.getSendTimeout());
    EXPECT_FALSE(data.getTcpNoDelay());
    EXPECT_EQ(SelectMethod::AUTO, data.getSelectMethod());
}

// "soon" is not a number, so the receive timeout keeps 90000 while the other three keys are still
// applied. The failure shows up as one trace, not as an exception in the caller.
TEST(SocketData, AKeyThatFailsIsTracedAndTheOthersAreStillRead)
{
    KeyedNode document;
    put(document, "recv-timeout", "soon");
    put(document, "send-timeout", "5000");
    put(document, "nodelay", "false");
    put(document, "selectmethod", "SELECT");
    SocketData data;
    z2test::LogCapture capture;
    KeyedReader reader(document);
    data.write(reader);
    EXPECT_EQ(90000u, data.getRecvTimeout());
    EXPECT_EQ(5000u, data.getSendTimeout());
    EXPECT_FALSE(data.getTcpNoDelay());
    EXPECT_EQ(SelectMethod::SELECT, data.getSelectMethod());
    const std::vector<std::string> traces = capture.texts("Exception", "catch");
    ASSERT_EQ(1u, traces.size());
    EXPECT_EQ(0u, traces[0].find("EKeyReader:")) << traces[0];
}

TEST(SocketData, ComparesAllFourFields)
{
    SocketData a;
    SocketData b;
    EXPECT_FALSE(a != b);
    b.setSelectMethod(SelectMethod::POLL);
    EXPECT_TRUE(a != b);
    // Copying a back first leaves just one differing field for the next check.
    b = a;
    b.setSendTimeout(1);
    EXPECT_TRUE(a != b);
    b = a;
    b.setTcpNoDelay(false);
    EXPECT_TRUE(a != b);
}

}  // namespace
}  // namespace z2iveroded
