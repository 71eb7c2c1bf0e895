// The tunnel plug-in's reading of status batches: the VPN status
// notifications and log lines that a sequence of batches gives.
#include "apps/darudazudadu/plugindllclient.h"

#include "tests/darudazudadu/controllertest.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

using Texts = std::vector<std::string>;

// One row of the table, run against a fresh plug-in. The notifications must match in full and in
// order, while an entry of lines need only be the start of the logged line, so a variable message
// after it does not matter.
struct BatchCase {
    const char* name;
    Texts batches;
    Texts notifications;
    // "Class.method: " and the start of each line of the status reading,
    // the JSON reader and the exception traces, all of them, in order.
    Texts lines;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const BatchCase& c)
{
    return out << c.name;
}

class StatusBatches : public ::testing::TestWithParam<BatchCase> {
};

TEST_P(StatusBatches, BecomeNotificationsInOrder)
{
    const BatchCase& c = GetParam();
    z2test::ControllerScope scope;
    z2test::RecordingNotify notify;
    z2test::LogCapture capture;
    DarudaZudadu controller(notify);
    ClientPluginDllConfiguration configuration;
    DownloadManager downloads(controller.m_localConfiguration);
    // One plug-in takes all batches of a case, because the outcome of a batch depends on the ones
    // before it: "[]" gives a notification only once a status was seen.
    DarudaZudaduPluginDll plugin(controller, notify, configuration, downloads, true);

    for (const std::string& batch : c.batches) {
        plugin.processPluginStatus(copy(batch.c_str()));
    }
    EXPECT_EQ(c.notifications, notify.calls());
    Texts found;
    for (const z2test::LogLine& line : capture.lines()) {
        // Lines of other classes are dropped before the count is compared. Calling rfind with
        // position 0 tests the start only, so JSONWrapper and JSONWrapperFromString both pass.
        if (line.className == "DarudaZudaduPluginDll" || line.className == "Exception" ||
            line.className.rfind("JSON", 0) == 0) {
            found.push_back(line.className + "." + line.method + ": " + line.text);
        }
    }
    // Fatal, because the loop below indexes c.lines by the positions of found and would read past
    // its end if more lines were logged than expected.
    ASSERT_EQ(c.lines.size(), found.size()) << ::testing::PrintToString(found);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(0u, found[i].rfind(c.lines[i], 0)) << found[i];
    }
}

// Two things carry over between batches. After a status "up", the batch "[]" and the one with
// codes 8 and 7 give "vpn " each, but a batch that fails to parse gives none. Two batches with
// code 8 followed by two empty ones log a single cancel line, as the second empty one finds
// nothing left to cancel.
const BatchCase batchCases[] = {
    {"nothing while no status was seen", {"[]", "{}", R"([{"code": 6, "status": "x"}])"}, {}, {}},
    {"two status entries in batch order",
     {R"([{"code": 5, "status": "first"}, {"code": "5", "status": "second"}])"},
     {"vpn first", "vpn second"},
     {}},
    {"a null status for each batch without one, once one was seen",
     {R"([{"code": 5, "status": "up"}])", "[]", R"([{"code": 8, "reason": 3}, {"code": 7}])"},
     {"vpn up", "vpn ", "vpn "},
     {}},
    {"code as text, number, with trailing text or a sign; others ignored",
     {R"([{"code": "5x", "status": "a"}, {"code": "+5", "status": "b"}, {"code": "6", "status": "c"},
          {"status": "d"}, null, {"code": 5, "status": 42}])"},
     {"vpn a", "vpn b", "vpn 42"},
     {}},
    {"an object's member values as entries", {R"({"one": {"code": 5, "status": "o"}})"}, {"vpn o"}, {}},
    {"any other value holds no entry", {R"("5")", "5", "null"}, {}, {}},
    {"an empty text",
     {""},
     {},
     {"JSONWrapperFromString.: unable to parse json !", "Exception.catch: EJsonError"}},
    {"a text that is not JSON",
     {R"([{"code": 5, "status": "up"}])", "<status/>"},
     {"vpn up"},
     {"JSONWrapperFromString.: unable to parse json !", "Exception.catch: EJsonError"}},
    {"a code that is an array skips the rest of the batch",
     {R"([{"code": 5, "status": "up"}])", R"([{"code": [5]}, {"code": 5, "status": "lost"}])"},
     {"vpn up"},
     {"JSONWrapper._as: JsonLogicError: ", "Exception.catch: EJsonError"}},
    {"an entry that is neither object nor null",
     {R"([{"code": 5, "status": "up"}, 5])"},
     {"vpn up"},
     {"JSONWrapper.operator[]: JsonLogicError: ", "Exception.catch: EJsonError"}},
    {"counted close requests canceled once by a batch without one",
     {R"([{"code": 8, "reason": 3}])", R"([{"code": "8"}])", "[]", "[]"},
     {},
     {"DarudaZudaduPluginDll.processPluginStatus: closeRequest canceled"}},
};

INSTANTIATE_TEST_SUITE_P(Tunnel, StatusBatches, ::testing::ValuesIn(batchCases),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 // Parameter names may hold only letters, digits and underscores,
                                 // so "an empty text" becomes an_empty_text; two names differing
                                 // only in punctuation would collide. The cast is needed because
                                 // isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
