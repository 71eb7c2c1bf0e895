// Gateway answers nested far past the JSON parser's limit, through the
// controller and the program's own sub-clients: each ends exactly as an
// answer that is not JSON at all does, with the same lines and the same
// notifications, never as an unhandled exception.
#include "tests/darudazudadu/subclienttest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using Texts = std::vector<std::string>;

const size_t deep = 10000;

std::string nestedArrays()
{
    return std::string(deep, '[') + std::string(deep, ']');
}

std::string nestedEnvelope()
{
    std::string text;
    for (size_t i = 0; i < deep; ++i) {
        text += R"({"success": true, "result": )";
    }
    return text + "{}" + std::string(deep, '}');
}

struct DeepCase {
    const char* name;
    std::string reply;
};

std::ostream& operator<<(std::ostream& out, const DeepCase& c)
{
    return out << c.name;
}

std::string testName(const ::testing::TestParamInfo<DeepCase>& info)
{
    std::string name;
    for (char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// The first case is the answer that is not JSON; the others must end as it does.
const DeepCase replies[] = {
    {"not JSON", "<html>busy</html>"},
    {"arrays nested 10000 deep", nestedArrays()},
    {"an envelope nested 10000 deep", nestedEnvelope()},
};

class DeepReply : public z2test::SubClientRun, public ::testing::WithParamInterface<DeepCase> {
protected:
    // Every ERROR line, and the exception traces with their names only
    // (the rest of a trace is the place that threw).
    Texts failureLines() const
    {
        Texts found = lines(LOG_ERROR);
        for (const std::string& line : lines(LOG_TRACE)) {
            if (line.rfind("Exception.", 0) == 0) {
                found.push_back(line.substr(0, line.find(':', line.find(": ") + 2) + 1));
            }
        }
        return found;
    }
};

using DeepMediationAnswer = DeepReply;

TEST_P(DeepMediationAnswer, EndsAsAnUnparsableAnswer)
{
    start(GetParam().reply);
    EXPECT_EQ(Texts{"fatal error"}, finish());
    EXPECT_EQ((Texts{"JSONWrapperFromString.: unable to parse json !", "Exception.catch: EMediationResponse:"}),
              failureLines());
}

INSTANTIATE_TEST_SUITE_P(Controller, DeepMediationAnswer, ::testing::ValuesIn(replies), testName);

using DeepHostCheckReply = DeepReply;

TEST_P(DeepHostCheckReply, EndsAsAnUnparsableReply)
{
    const std::string md5 = serveModule("hostchecker_complete");
    gateway->route("/hostcheck", z2test::reply(200, GetParam().reply));
    start(R"({"success": true, "result": {"type": "hostchecker", "hostcheckingrequest": "av=on",
        "responseurl": ")" +
          gateway->url("/hostcheck") + R"(", "hostname": "pc", "language": "fr", "hostcheckingtimer": 0,
        "hostcheckerDlls": {"mac": {"filename": "module.zip", "urlpath": "/files/", "md5": ")" +
          md5 + R"(", "pattern": "module.so", "version": "1.0"}}}})");
    EXPECT_EQ((Texts{"dispatch 3", "status 2", "status 5", "status 4"}), finish());
    EXPECT_EQ((Texts{"InitHostCheckerDll", "GetValidRules", "CloseHostCheckerDll"}), moduleCallNames());
    EXPECT_EQ(1u, requestsTo("/hostcheck").size());
    EXPECT_EQ((Texts{"JSONWrapperFromString.: unable to parse json !",
                     "DarudaZudaduHostchecker.run: Bad response from mediation"}),
              failureLines());
}

INSTANTIATE_TEST_SUITE_P(Controller, DeepHostCheckReply, ::testing::ValuesIn(replies), testName);

}  // namespace
