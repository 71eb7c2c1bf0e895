#include "libs/base/arch/droppedlines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using z2iveroded::arch::DroppedLines;

// An output that takes lines only while it is open.
struct Output {
    bool open = true;
    std::vector<std::string> lines;
    bool operator()(const std::string& line)
    {
        if (open) {
            lines.push_back(line);
        }
        return open;
    }
};

// Lines that the output does not take are counted; the first line it
// takes again follows one notice of them, and the count starts anew.
TEST(DroppedLines, TellsTheCountOnceBeforeTheFirstLineTakenAgain)
{
    const struct {
        int dropped;
        const char* notice;
    } cases[] = {
        {1, "1 line was dropped: the standard output took none for a while"},
        {3, "3 lines were dropped: the standard output took none for a while"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        DroppedLines dropped("the standard output");
        Output output;
        output.open = false;
        for (int i = 0; i < c.dropped; ++i) {
            dropped.pass(std::string("lost"), std::ref(output));
        }
        EXPECT_EQ(static_cast<unsigned long>(c.dropped), dropped.count());
        output.open = true;
        dropped.pass(std::string("again"), std::ref(output));
        dropped.pass(std::string("after"), std::ref(output));
        EXPECT_EQ((std::vector<std::string>{c.notice, "again", "after"}), output.lines);
        EXPECT_EQ(0u, dropped.count());
    }
}

// A notice that the output does not take is told again later, the line
// that waited behind it counted with the others.
TEST(DroppedLines, ANoticeNotTakenKeepsTheCountAndCountsItsLine)
{
    DroppedLines dropped("the system log");
    dropped.drop(2);
    Output output;
    output.open = false;
    EXPECT_FALSE(dropped.tell(std::ref(output)));
    dropped.pass(std::string("line"), std::ref(output));
    EXPECT_EQ(3u, dropped.count());
    output.open = true;
    EXPECT_TRUE(dropped.tell(std::ref(output)));
    EXPECT_EQ(std::vector<std::string>{"3 lines were dropped: the system log took none for a while"}, output.lines);
}

}  // namespace
