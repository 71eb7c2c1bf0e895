// Replies far larger than any the gateway sends: a 100 MiB string parses and
// reads back whole, or ends in the documented exception; nothing crashes.
#include "libs/json/JSONReader.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace json {
namespace {

const size_t hundredMiB = size_t(100) << 20;

String bytes(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

TEST(HostileReply, HundredMebibyteStringReadsBackWhole)
{
    JSONWrapperFromString document(bytes("{\"s\": \"" + std::string(hundredMiB, 'x') + "\"}"));
    IKeyReader& member = document.getReader()["s"];

    String value;
    member.read(value);
    ASSERT_EQ(hundredMiB, value.length());
    EXPECT_EQ('x', value[0]);
    EXPECT_EQ('x', value[static_cast<unsigned int>(hundredMiB - 1)]);

    z2test::LogCapture capture;
    unsigned int number = 0;
    EXPECT_THROW(member.read(number), EKeyReader);
}

TEST(HostileReply, UnterminatedHundredMebibyteStringIsUnparsable)
{
    z2test::LogCapture capture;
    EXPECT_THROW(JSONWrapperFromString(bytes("{\"s\": \"" + std::string(hundredMiB, 'x'))), EJsonError);
    EXPECT_EQ(std::vector<std::string>{"unable to parse json !"}, capture.texts("JSONWrapperFromString", ""));
}

}  // namespace
}  // namespace json
}  // namespace z2iveroded
