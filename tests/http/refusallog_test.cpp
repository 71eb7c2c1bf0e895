// Texts the HTTP layer refuses and logs as they came: a header without its
// end and a date of no known form, each holding a hostile text, read back
// from the log's file and standard output (logreadback.h).
#include "libs/http/exceptions.h"
#include "libs/http/header.h"
#include "libs/http/httpdate.h"

#include "tests/support/logreadback.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

namespace z2iveroded {
namespace {

using z2test::HostileText;

String own(const std::string& bytes)
{
    return copy(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

struct Refusal {
    const char* name;
    // The text the layer is handed, made of the hostile one.
    std::function<std::string(const std::string&)> input;
    // True when the input was refused.
    std::function<bool(const String&)> refuse;
    // The line's label, class and method, and the start of its text.
    const char* origin;
    // What the line's text holds of the input after the origin.
    std::function<std::string(const std::string&)> logged;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

bool refusesHeader(const String& input)
{
    try {
        http::Header header(input);
    } catch (const http::EBadHeader&) {
        return true;
    }
    return false;
}

bool refusesDate(const String& input)
{
    http::HttpDate date;
    date.setFromString(input);
    return date.isNull();
}

const Refusal refusals[] = {
    {"header", [](const std::string& text) { return "HTTP/1.1 200 OK\r\nX: " + text; }, refusesHeader,
     "TRACE http.Header.Header bad header: ", [](const std::string& input) { return input; }},
    {"date", [](const std::string& text) { return "Sun, " + text; }, refusesDate,
     "TRACE HttpData.setFromString bad date format: ", [](const std::string& input) { return input.substr(5); }},
};

// Where the TRACE lines go: the file, or standard output.
enum class Output { File, Console };

void PrintTo(Output output, std::ostream* out)
{
    *out << (output == Output::File ? "in the file" : "on the console");
}

class HttpRefusal : public ::testing::TestWithParam<std::tuple<Refusal, HostileText, Output>> {};

TEST_P(HttpRefusal, LogsTheRefusedTextAsOneLine)
{
    const Refusal& refusal = std::get<0>(GetParam());
    const std::string input = refusal.input(std::get<1>(GetParam()).text);
    z2test::TempHome home;
    z2test::LogReadBack readBack(home.path(), home / "http.log",
                                 {std::get<2>(GetParam()) == Output::File ? LOG_TRACE : LOG_ERROR});
    const bool refused = refusal.refuse(own(input));
    const z2test::LogReadBack::Lines lines = readBack.finish();
    EXPECT_TRUE(refused);
    lines.expectOneLinePerCall();
    const std::vector<std::string> texts = lines.texts(refusal.origin);
    ASSERT_EQ(1u, texts.size());
    EXPECT_TRUE(z2test::readsBackAs(texts[0], refusal.logged(input))) << texts[0].substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Texts, HttpRefusal,
                         ::testing::Combine(::testing::ValuesIn(refusals), ::testing::ValuesIn(z2test::hostileTexts()),
                                            ::testing::Values(Output::File, Output::Console)),
                         [](const ::testing::TestParamInfo<std::tuple<Refusal, HostileText, Output>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    z2test::testName(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == Output::File ? "_InTheFile" : "_OnTheConsole");
                         });

}  // namespace
}  // namespace z2iveroded
