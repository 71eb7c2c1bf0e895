// Tables of match cases shared by the regex tests: a pattern, its flags, a
// subject, the mode, and the expected spans of group 0 and of the groups.
#pragma once

#include "libs/base/string.h"
#include "libs/regex/matcher.h"
#include "libs/regex/pattern.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace z2iveroded {

// Lets EXPECT_EQ put an expected text first and print Strings readably.
inline bool operator==(const char* expected, const String& actual)
{
    return actual == expected;
}

inline void PrintTo(const String& value, std::ostream* out)
{
    *out << '"' << std::string(value.array(), value.length()) << '"';
}

namespace regex {
namespace testing {

enum class Mode { whole, search };

struct Span {
    int start;
    int end;
};

constexpr Span noMatch{-1, -1};

struct MatchCase {
    const char* description;
    const char* pattern;
    unsigned long flags;
    std::string subject;
    Mode mode;
    Span match;
    // Groups 1, 2, ... in order; {-1, -1} for a group that took no part.
    std::vector<Span> groups;
};

inline std::ostream& operator<<(std::ostream& out, const MatchCase& c)
{
    return out << c.description;
}

inline String text(const std::string& bytes)
{
    return String(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Runs body on a thread with the toolkit's 1 MiB stack and waits for it.
inline void runOnSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 1024 * 1024));
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)));
    pthread_attr_destroy(&attr);
    ASSERT_EQ(0, pthread_join(thread, nullptr));
}

// Owns a compiled pattern and one matcher of it.
struct Compiled {
    explicit Compiled(const char* pattern, unsigned long flags = 0) : pattern(Pattern::compile(pattern, flags)) {}
    ~Compiled()
    {
        matcher.reset();
        delete pattern;
    }
    Matcher& over(const String& subject)
    {
        matcher.reset(pattern->createMatcher(subject));
        return *matcher;
    }

    Pattern* pattern;
    std::unique_ptr<Matcher> matcher;
};

inline void expectCase(const MatchCase& c)
{
    SCOPED_TRACE(c.description);
    Compiled compiled(c.pattern, c.flags);
    ASSERT_NE(nullptr, compiled.pattern) << "does not compile: " << c.pattern;
    Matcher& m = compiled.over(text(c.subject));
    bool found = c.mode == Mode::whole ? m.matches() : m.findFirstMatch();
    if (c.match.start < 0) {
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(c.match.start, m.getStartingIndex(0));
    EXPECT_EQ(c.match.end, m.getEndingIndex(0));
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
        int g = static_cast<int>(i + 1);
        EXPECT_EQ(c.groups[i].start, m.getStartingIndex(g)) << "start of group " << g;
        EXPECT_EQ(c.groups[i].end, m.getEndingIndex(g)) << "end of group " << g;
    }
}

}  // namespace testing
}  // namespace regex
}  // namespace z2iveroded
