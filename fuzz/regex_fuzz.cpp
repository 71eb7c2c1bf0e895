// Compiles a fuzzed pattern and matches it against a fuzzed subject, on a
// thread with the toolkit's 1 MiB stack and with a bounded number of steps
// per match, checking that every reported span lies inside the subject.
//
// Input: one byte of flags, two bytes (little endian) of pattern length, the
// pattern, then the subject.
#include "libs/base/string.h"
#include "libs/regex/matcher.h"
#include "libs/regex/pattern.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using z2iveroded::String;
using z2iveroded::copy;
using z2iveroded::regex::Matcher;
using z2iveroded::regex::Pattern;

constexpr std::size_t threadStack = 1024 * 1024;
// Caps the work of one match, so a pattern that backtracks heavily cannot stall the run.
constexpr unsigned long stepLimit = 100000;
constexpr int maxMatches = 16;

struct Input {
    unsigned long flags;
    String pattern;
    String subject;
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Either index may be -1, which passes as a group without a span. The two are not compared with
// each other here. The caller also runs this after a failed matches(), so the indexes must stay in
// range even when nothing matched.
void checkGroups(const Matcher& matcher, int groupCount, int length)
{
    for (int g = 0; g < groupCount; ++g) {
        int start = matcher.getStartingIndex(g);
        int end = matcher.getEndingIndex(g);
        check(start >= -1 && start <= length);
        check(end >= -1 && end <= length);
        String text = matcher.getGroup(g);
        check(text.length() <= static_cast<unsigned int>(length));
    }
}

void exercise(const Input& input)
{
    std::unique_ptr<Pattern> pattern(Pattern::compile(input.pattern, input.flags));
    // A pattern that does not compile ends the input quietly; it is no failure.
    if (!pattern) {
        return;
    }
    const int length = static_cast<int>(input.subject.length());
    const int groups = pattern->getGroupCount();
    std::unique_ptr<Matcher> matcher(pattern->createMatcher(input.subject));
    matcher->setStepLimit(stepLimit);

    // A full match has to span the entire subject, so group 0 must run from 0 to length.
    if (matcher->matches()) {
        check(matcher->getStartingIndex(0) == 0);
        check(matcher->getEndingIndex(0) == length);
    }
    checkGroups(*matcher, groups, length);

    // Successive matches may touch but not overlap: after a match over 2 to 4 the next may start
    // at 4, even as an empty one, but not at 3.
    int previousEnd = 0;
    for (int i = 0; i < maxMatches && matcher->findNextMatch(); ++i) {
        int start = matcher->getStartingIndex(0);
        int end = matcher->getEndingIndex(0);
        check(start >= previousEnd && start <= end && end <= length);
        previousEnd = end;
        checkGroups(*matcher, groups, length);
        // The result is dropped; the call only has to survive references to groups the pattern may
        // not have, such as \2 or \10.
        matcher->replaceWithGroups("<\\1|\\2|\\10>");
    }
}

void* run(void* arg)
{
    exercise(*static_cast<const Input*>(arg));
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    std::size_t patternLength = data[1] | (static_cast<std::size_t>(data[2]) << 8);
    // A length beyond the input is cut to what is there: with 10 bytes and a stated 256, the
    // pattern takes the 7 after the prefix and the subject is empty.
    if (patternLength > size - 3) {
        patternLength = size - 3;
    }
    const char* bytes = reinterpret_cast<const char*>(data) + 3;
    Input input{static_cast<unsigned long>(data[0] & 0x1f), copy(bytes, static_cast<unsigned int>(patternLength)),
                copy(bytes + patternLength, static_cast<unsigned int>(size - 3 - patternLength))};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, threadStack);
    pthread_t thread;
    // The thread borrows input from this stack frame, so it must be joined before returning. If no
    // thread can be created, the input is skipped.
    if (pthread_create(&thread, &attr, run, &input) == 0) {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    return 0;
}
