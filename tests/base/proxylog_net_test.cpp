// What an HTTP proxy's refusal carries into the log: the connector logs the
// Location of a redirection it does not follow, and that reply travels
// unencrypted, read up to its first CR LF. A scripted proxy on loopback
// answers with each hostile text there; the log's file and standard output
// are read back (logreadback.h).
#include "libs/base/address.h"
#include "libs/base/io.h"
#include "libs/base/net/proxy.h"
#include "libs/base/net/proxyerrors.h"

#include "tests/base/fakeproxy.h"
#include "tests/base/proxynotify.h"
#include "tests/support/logreadback.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace z2iveroded {
namespace {

using z2test::FakeProxy;
using z2test::HostileText;

// Where the TRACE lines go: the file, or standard output.
enum class Output { File, Console };

void PrintTo(Output output, std::ostream* out)
{
    *out << (output == Output::File ? "in the file" : "on the console");
}

class ProxyRefusal : public ::testing::TestWithParam<std::tuple<HostileText, Output>> {};

TEST_P(ProxyRefusal, LogsTheLocationAsOneLine)
{
    const HostileText& hostile = std::get<0>(GetParam());
    z2test::CountingNotify::installed();
    z2test::TempHome home;
    FakeProxy proxy({{FakeProxy::header("HTTP/1.0 302 Found\r\nLocation: " + hostile.text + "\r\n\r\n")}});
    z2test::LogReadBack readBack(home.path(), home / "proxy.log",
                                 {std::get<1>(GetParam()) == Output::File ? LOG_TRACE : LOG_ERROR});
    bool refused = false;
    {
        Proxy setting(Proxy::HTTP, copy(proxy.address().c_str()));
        gc::Pointer<IO> connector(setting.create());
        gc::Pointer<IO> transport(IO::create(IO::CLIENT, IO::TCP));
        connector->setNext(transport);
        try {
            connector->connect(Address(String("127.0.0.1:443")), 5000, nomutex, String());
        } catch (const EHttpProxyIO&) {
            refused = true;
        }
    }
    const z2test::LogReadBack::Lines lines = readBack.finish();
    EXPECT_TRUE(refused);
    lines.expectOneLinePerCall();
    const std::vector<std::string> texts = lines.texts("TRACE HttpProxyIO.connect RESPONSE : 302. Location: ");
    ASSERT_EQ(1u, texts.size());
    const std::string location = " " + hostile.text.substr(0, hostile.text.find("\r\n"));
    EXPECT_TRUE(z2test::readsBackAs(texts[0], location)) << texts[0].substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Texts, ProxyRefusal,
                         ::testing::Combine(::testing::ValuesIn(z2test::hostileTexts()),
                                            ::testing::Values(Output::File, Output::Console)),
                         [](const ::testing::TestParamInfo<std::tuple<HostileText, Output>>& info) {
                             return z2test::testName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Output::File ? "_InTheFile" : "_OnTheConsole");
                         });

}  // namespace
}  // namespace z2iveroded
