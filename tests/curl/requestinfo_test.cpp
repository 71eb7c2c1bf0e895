/*
 * Checks how a request's result is turned into text for people, from fields set by hand and
 * without any transfer.
 */
#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"

#include <gtest/gtest.h>

namespace z2iveroded {
namespace {

using z2test::text;

TEST(RequestInfo, FormatJoinsCodeDescriptionAndDetail)
{
    struct Case {
        const char* description;
        int code;
        const char* error;
        const char* buffer;
        const char* formatted;
    };
    // The description goes in parentheses right after the code, the detail on a line of its own.
    // An empty part vanishes with its parentheses or line break, as "Code: 7\nFailed to connect"
    // shows.
    const Case cases[] = {
        {"never filled", 0, "", "", "Code: 0"},
        {"success", 0, "No error", "", "Code: 0(No error)"},
        {"failure with detail", 6, "Couldn't resolve host name", "Could not resolve host: h",
         "Code: 6(Couldn't resolve host name)\nCould not resolve host: h"},
        {"detail without description", 7, "", "Failed to connect", "Code: 7\nFailed to connect"},
    };
    for (const Case& c : cases) {
        RequestInfo info;
        info.m_code = c.code;
        info.m_errorString = c.error;
        info.m_errorBuf = c.buffer;
        EXPECT_EQ(c.formatted, text(info.format())) << c.description;
    }
}

}  // namespace
}  // namespace z2iveroded
