/*
 * Checks what the overloads of log pass to the global console: category, thread, class, method and
 * text. The tests that log hold a z2test::LogCapture in scope and compare capture.lines() with the
 * calls, in call order. One test also takes the console away for a while and expects the calls to
 * leave no trace.
 */
#include "libs/base/log.h"
#include "libs/base/thread.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>

namespace z2iveroded {
namespace {

TEST(LogTest, CallsWithoutAConsoleDoNothing)
{
    z2test::LogCapture capture;
    // This reference keeps the console alive across clear(), so that the same one can be put back
    // before the capture is read.
    gc::Pointer<Console> installed = console;
    console.clear();
    log(LOG_TRACE, "Class", "method", "dropped");
    log(LOG_ERROR, "Class", 7, "dropped");
    console = installed;
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogTest, CategoriesHaveTheirFixedValues)
{
    EXPECT_EQ(0, LOG_TRACE);
    EXPECT_EQ(1, LOG_DEBUG);
    EXPECT_EQ(2, LOG_ERROR);
    EXPECT_EQ(3, LOG_ASSERT);
}

TEST(LogTest, EachFormFillsThreadClassMethodAndText)
{
    z2test::LogCapture capture;
    String cls("Class");
    String method("method");
    String thread("worker");
    log(LOG_TRACE, cls, method, String("a"));
    log(LOG_DEBUG, cls, method, "b");
    log(LOG_ERROR, thread, cls, method, String("c"));
    log(LOG_ASSERT, thread, cls, method, "d");
    log(LOG_TRACE, "worker", cls, method, String("e"));
    log(LOG_TRACE, "worker", cls, method, "f");

    auto lines = capture.lines();
    // Must stop the test on a mismatch: the loop runs to lines.size(), while texts and categories
    // hold six entries.
    ASSERT_EQ(6u, lines.size());
    std::string own = Thread::getMyIdString().str();
    const char* texts[] = {"a", "b", "c", "d", "e", "f"};
    const LogCategory categories[] = {LOG_TRACE, LOG_DEBUG, LOG_ERROR,
                                      LOG_ASSERT, LOG_TRACE, LOG_TRACE};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(categories[i], lines[i].category) << i;
        // The first two calls name no thread, so their lines carry the id of the calling thread.
        EXPECT_EQ(i < 2 ? own : "worker", lines[i].thread) << i;
        EXPECT_EQ("Class", lines[i].className) << i;
        EXPECT_EQ("method", lines[i].method) << i;
        EXPECT_EQ(texts[i], lines[i].text) << i;
    }
}

TEST(LogTest, NumberFormsWriteTheNumberBeforeTheTextWithoutMethod)
{
    struct Case {
        int number;
        const char* expected;
    };
    // The number is written as unsigned 32 bits: -1 becomes 4294967295, which is 2^32 - 1.
    const Case cases[] = {{7, "7 text"}, {-1, "4294967295 text"}, {0, "0 text"}};
    for (const Case& c : cases) {
        // A new capture for each case starts the lines at index 0 again.
        z2test::LogCapture capture;
        String cls("Class");
        log(LOG_TRACE, cls, c.number, String("text"));
        log(LOG_TRACE, cls, c.number, "text");
        log(LOG_TRACE, String("t"), cls, c.number, String("text"));
        log(LOG_TRACE, String("t"), cls, c.number, "text");
        log(LOG_TRACE, "t", cls, c.number, String("text"));
        log(LOG_TRACE, "t", cls, c.number, "text");
        auto lines = capture.lines();
        ASSERT_EQ(6u, lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(c.expected, lines[i].text) << i;
            EXPECT_EQ("", lines[i].method) << i;
            EXPECT_EQ(i < 2 ? std::string(Thread::getMyIdString().str()) : "t", lines[i].thread)
                << i;
        }
    }
}

}  // namespace
}  // namespace z2iveroded
