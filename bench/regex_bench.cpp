// The regular-expression engine against std::regex (ECMAScript) and PCRE2
// (interpreted and JIT) on the same patterns and texts, each compiled once:
// the URI pattern over URLs, the percent-escape search, a literal search,
// an address-like search, and compiling on its own. Before any timing every
// engine must report the same spans.
#include "bench/bench_pair.h"

#include "libs/base/string.h"
#include "libs/regex/matcher.h"
#include "libs/regex/pattern.h"

#ifdef Z2_HAVE_PCRE2
// Has to stand before the include: pcre2.h maps its generic names, such as pcre2_compile, to the
// functions for 8-bit code units by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using z2iveroded::String;
using z2iveroded::regex::Matcher;
using z2iveroded::regex::Pattern;

// The pattern constants also serve as keys: workload() and the wholeText tests compare the
// pointers, not the characters, so callers must pass these very constants. Every part of the URI
// pattern is optional. For "//gw5.example.net:8000/a?b" groups 1 and 2 stay unset, group 4 is
// "gw5.example.net:8000", group 5 "/a", group 7 "b", and groups 8 and 9 stay unset.
const char* const uriPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";
const char* const escapePattern = "%([A-Fa-f0-9]{2})";
const char* const literalPattern = "gateway";
const char* const addressPattern = "[a-z]+@[a-z]+\\.[a-z]{2,3}";

// The text builders read these two constants directly. The same numbers given to registerWorkload
// only reach the benchmark as its argument, which the match functions do not read.
constexpr long urlCount = 10000;
constexpr long textSize = 1024 * 1024;

// Start and end of every group of one match, -1 for a group not set.
using Spans = std::vector<long>;

// A fixed pseudo-random sequence, so that every run measures the same texts.
class Random {
public:
    // A linear congruential step that relies on unsigned wrap-around modulo 2^64. The shift keeps
    // the upper 31 bits, as the low bits of such a sequence repeat after short periods. The result
    // lies in 0 to bound - 1, and bound must not be 0.
    unsigned int next(unsigned int bound)
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned int>(m_state >> 33) % bound;
    }
    char letter() { return static_cast<char>('a' + next(26)); }

private:
    unsigned long long m_state = 42;
};

// Built once, on the first call. Each builder starts its own Random from the same seed, so no text
// depends on which others were built before it.
const std::vector<std::string>& urls()
{
    static const std::vector<std::string> list = [] {
        Random random;
        const char* const safe = "abcdefghijklmnopqrstuvwxyz0123456789-._~/=&%";
        std::vector<std::string> out;
        for (long i = 0; i < urlCount; ++i) {
            // About one URL in four has no scheme, so that the spans also cover unset groups.
            std::string url = random.next(4) == 0 ? "//" : "https://";
            url += "gw" + std::to_string(random.next(100)) + ".example.net:" + std::to_string(8000 + random.next(1000));
            std::size_t length = 40 + random.next(1961);
            url += "/";
            while (url.size() < length) {
                unsigned int choice = random.next(40);
                // At most one '?' goes in, at a chance of 1 in 40 per character; once there is
                // one, a choice of 0 falls through to an ordinary character. A '#' comes only
                // within the last 29 characters. The bound 44 is the length of safe and must
                // change with it.
                url += choice == 0 && url.find('?') == std::string::npos ? '?'
                       : choice == 1 && length - url.size() < 30          ? '#'
                                                                          : safe[random.next(44)];
            }
            out.push_back(url);
        }
        return out;
    }();
    return list;
}

// Words of letters with the given insert placed now and then.
std::string makeText(const std::string& insert, unsigned int oneIn)
{
    Random random;
    std::string text;
    text.reserve(textSize);
    while (static_cast<long>(text.size()) < textSize) {
        if (random.next(oneIn) == 0) {
            text += insert;
        } else {
            // Two to nine letters.
            for (unsigned int n = 2 + random.next(8); n > 0; --n) {
                text += random.letter();
            }
        }
        text += ' ';
    }
    // The last round can run past the end, so the text is cut to exactly textSize, possibly in the
    // middle of an insert.
    text.resize(textSize);
    return text;
}

// One round in three writes a three-byte escape, the others one letter, which makes about 210,000
// matches in the 1 MiB: this workload is dense in matches. The bound 22 is the length of hex.
const std::string& escapeText()
{
    static const std::string text = [] {
        Random random;
        const char* const hex = "0123456789ABCDEFabcdef";
        std::string out;
        while (static_cast<long>(out.size()) < textSize) {
            if (random.next(3) == 0) {
                out += '%';
                out += hex[random.next(22)];
                out += hex[random.next(22)];
            } else {
                out += random.letter();
            }
        }
        out.resize(textSize);
        return out;
    }();
    return text;
}

const std::string& literalText()
{
    // A word and its space take 6.5 bytes on average, so the text holds some 160,000 words and
    // only about 30 hits; nearly all the time goes into text that does not match.
    static const std::string text = makeText("gateway", 5000);
    return text;
}

const std::string& addressText()
{
    // Around 3,000 addresses. The ordinary words contain no '@', so the engine reads their letters
    // and then has to give up on them.
    static const std::string text = makeText("user@host.net", 50);
    return text;
}

String view(const std::string& s)
{
    return String(s.data(), static_cast<unsigned int>(s.size()));
}

// Our engine: one compiled pattern and one matcher.
class Ours {
public:
    // The matcher is made from the pattern, so m_pattern must stay declared before m_matcher:
    // members are initialised in the order of their declaration. The null string is only a
    // placeholder, as each method sets its text first.
    explicit Ours(const char* pattern) : m_pattern(Pattern::compile(pattern, 0)), m_matcher(m_pattern->createMatcher(String::null)) {}
    ~Ours()
    {
        // Members are destroyed after this body has run, so without the reset the matcher would
        // outlive the pattern it was made from.
        m_matcher.reset();
        delete m_pattern;
    }

    bool whole(const String& text)
    {
        m_matcher->setString(text);
        return m_matcher->matches();
    }
    long count(const String& text)
    {
        m_matcher->setString(text);
        long n = 0;
        while (m_matcher->findNextMatch()) {
            ++n;
        }
        return n;
    }
    // Writes two numbers per group, start and end, beginning with the whole match, and appends
    // match after match. An escape at offset 5 gives 5, 8, 6, 8. The other engines must use the
    // same layout, and getGroupCount must count group 0 as std::smatch::size does, or
    // requireEqualSpans fails.
    Spans spans(const std::string& text, bool wholeText)
    {
        Spans out;
        m_matcher->setString(view(text));
        auto record = [&] {
            for (int g = 0; g < m_pattern->getGroupCount(); ++g) {
                out.push_back(m_matcher->getStartingIndex(g));
                out.push_back(m_matcher->getEndingIndex(g));
            }
        };
        if (wholeText) {
            if (m_matcher->matches()) {
                record();
            }
        } else {
            while (m_matcher->findNextMatch()) {
                record();
            }
        }
        return out;
    }

private:
    Pattern* m_pattern;
    std::unique_ptr<Matcher> m_matcher;
};

class StdRegex {
public:
    explicit StdRegex(const char* pattern) : m_regex(pattern, std::regex::ECMAScript) {}

    // m_match afterwards holds iterators into text, so it may be read only while text lives;
    // spans() does so at once.
    bool whole(const std::string& text) { return std::regex_match(text, m_match, m_regex); }
    long count(const std::string& text)
    {
        // A default-constructed iterator marks the end, so the distance walks through all the
        // matches and counts them.
        return std::distance(std::sregex_iterator(text.begin(), text.end(), m_regex), std::sregex_iterator());
    }
    Spans spans(const std::string& text, bool wholeText)
    {
        Spans out;
        auto record = [&](const std::smatch& m) {
            for (std::size_t g = 0; g < m.size(); ++g) {
                // Positions from the iterator count from the start of the whole text, not from the
                // previous match. A group that took no part is recognised by matched alone, and
                // becomes -1 twice.
                out.push_back(m[g].matched ? m.position(g) : -1);
                out.push_back(m[g].matched ? m.position(g) + m.length(g) : -1);
            }
        };
        if (wholeText) {
            if (whole(text)) {
                record(m_match);
            }
        } else {
            for (auto it = std::sregex_iterator(text.begin(), text.end(), m_regex); it != std::sregex_iterator(); ++it) {
                record(*it);
            }
        }
        return out;
    }

private:
    std::regex m_regex;
    std::smatch m_match;
};

#ifdef Z2_HAVE_PCRE2
class Pcre2 {
public:
    // With wholeText both ends are anchored when the pattern is compiled, so that whole() accepts
    // only a match of the entire text, like matches() and std::regex_match. Such an object is of
    // no use for searching.
    Pcre2(const char* pattern, bool wholeText, bool jit)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        uint32_t options = wholeText ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error,
                               &offset, nullptr);
        if (m_code == nullptr) {
            std::fprintf(stderr, "pcre2 cannot compile %s\n", pattern);
            std::abort();
        }
        if (jit) {
            // pcre2_match uses the JIT code by itself where there is any, so matchAt() is the same
            // for both kinds of row.
            pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE);
        }
        // Sized for the whole match and every group of the pattern, ten pairs for the URI pattern.
        m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
    }
    ~Pcre2()
    {
        pcre2_match_data_free(m_data);
        pcre2_code_free(m_code);
    }
    // A copy would free the same code and match data a second time.
    Pcre2(const Pcre2&) = delete;
    Pcre2& operator=(const Pcre2&) = delete;

    bool whole(const std::string& text) { return matchAt(text, 0) >= 0; }
    long count(const std::string& text)
    {
        long n = 0;
        for (std::size_t start = 0; start <= text.size() && matchAt(text, start) >= 0; ++n) {
            PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
            // Goes on behind the match, and one byte further if the match was empty, or the same
            // empty match would be found for ever. A match from 5 to 8 continues at 8, an empty
            // one at 5 continues at 6. This can lead to size() + 1, which the loop condition
            // stops.
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
        }
        return n;
    }
    Spans spans(const std::string& text, bool wholeText)
    {
        Spans out;
        for (std::size_t start = 0; start <= text.size() && matchAt(text, start) >= 0;) {
            PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(m_data);
            uint32_t pairs = pcre2_get_ovector_count(m_data);
            for (uint32_t g = 0; g < pairs; ++g) {
                // All pairs are read, not only those up to the highest group that matched, so that
                // unset groups at the end are recorded as -1 too.
                bool set = ovector[2 * g] != PCRE2_UNSET;
                out.push_back(set ? static_cast<long>(ovector[2 * g]) : -1);
                out.push_back(set ? static_cast<long>(ovector[2 * g + 1]) : -1);
            }
            if (wholeText) {
                break;
            }
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
        }
        return out;
    }

private:
    // Passes the whole text with a start offset rather than a pointer to the rest, so offsets
    // count from the start of the text and ^ matches only there. No match and errors are both
    // negative.
    int matchAt(const std::string& text, std::size_t start)
    {
        return pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, m_data, nullptr);
    }

    pcre2_code* m_code;
    pcre2_match_data* m_data;
};
#endif

// The texts that one workload runs over: the URLs, or one large text.
std::vector<std::string> workload(const char* pattern)
{
    // Compares addresses. Any pointer but the first three falls through to the address text.
    if (pattern == uriPattern) {
        return urls();
    }
    if (pattern == escapePattern) {
        return {escapeText()};
    }
    if (pattern == literalPattern) {
        return {literalText()};
    }
    return {addressText()};
}

template <class Engine>
Spans allSpans(Engine& engine, const char* pattern)
{
    Spans out;
    bool wholeText = pattern == uriPattern;
    for (const std::string& text : workload(pattern)) {
        Spans one = engine.spans(text, wholeText);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Every engine reports the same spans on the workload, or the program stops:
// a timing of different work means nothing.
void requireEqualSpans(const char* pattern)
{
    Ours ours(pattern);
    Spans expected = allSpans(ours, pattern);
    StdRegex standard(pattern);
    bool same = allSpans(standard, pattern) == expected;
#ifdef Z2_HAVE_PCRE2
    for (bool jit : {false, true}) {
        Pcre2 pcre2(pattern, pattern == uriPattern, jit);
        same = same && allSpans(pcre2, pattern) == expected;
    }
#endif
    // Empty spans count as a failure as well: engines that all find nothing would agree, but their
    // timing would show nothing.
    if (!same || expected.empty()) {
        std::fprintf(stderr, "regex engines disagree on %s\n", pattern);
        std::exit(1);
    }
}

// One iteration covers the whole workload, for the URI pattern all 10,000 URLs. Text is the string
// type of the engine, so that no conversion falls into the timed loop.
template <class Engine, class Text>
void runWorkload(benchmark::State& state, Engine& engine, const char* pattern, const std::vector<Text>& texts)
{
    bool wholeText = pattern == uriPattern;
    for (auto _ : state) {
        long found = 0;
        for (const Text& text : texts) {
            found += wholeText ? (engine.whole(text) ? 1 : 0) : engine.count(text);
        }
        benchmark::DoNotOptimize(found);
    }
}

// The parameter is the address of a pattern constant because a pointer to a string literal cannot
// be a template argument.
template <const char* const* Pattern_>
void oursMatch(benchmark::State& state)
{
    const char* pattern = *Pattern_;
    // Each instantiation has its own static, so the check runs once per pattern, however often the
    // library calls the function, and outside the timed loop.
    static const bool checked = (requireEqualSpans(pattern), true);
    benchmark::DoNotOptimize(checked);
    // Declared before texts and so destroyed after them: the bytes given to view() stay valid
    // throughout the run.
    const std::vector<std::string> keep = workload(pattern);
    std::vector<String> texts;
    for (const std::string& text : keep) {
        texts.push_back(view(text));
    }
    Ours engine(pattern);
    runWorkload(state, engine, pattern, texts);
}

template <const char* const* Pattern_>
void stdMatch(benchmark::State& state)
{
    StdRegex engine(*Pattern_);
    runWorkload(state, engine, *Pattern_, workload(*Pattern_));
}

#ifdef Z2_HAVE_PCRE2
template <const char* const* Pattern_, bool Jit>
void pcre2Match(benchmark::State& state)
{
    Pcre2 engine(*Pattern_, *Pattern_ == uriPattern, Jit);
    runWorkload(state, engine, *Pattern_, workload(*Pattern_));
}
#endif

// Freeing the compiled pattern is part of the timed work, here and in the two functions below.
void oursCompile(benchmark::State& state)
{
    for (auto _ : state) {
        Pattern* compiled = Pattern::compile(uriPattern, 0);
        benchmark::DoNotOptimize(compiled);
        delete compiled;
    }
}

void stdCompile(benchmark::State& state)
{
    for (auto _ : state) {
        std::regex compiled(uriPattern, std::regex::ECMAScript);
        benchmark::DoNotOptimize(compiled);
    }
}

#ifdef Z2_HAVE_PCRE2
template <bool Jit>
void pcre2Compile(benchmark::State& state)
{
    for (auto _ : state) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(uriPattern), PCRE2_ZERO_TERMINATED, 0, &error,
                                         &offset, nullptr);
        if (Jit) {
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        }
        benchmark::DoNotOptimize(code);
        pcre2_code_free(code);
    }
}
#endif

// Our engine is registered again for each rival, so every pair carries its own measurement of it.
template <const char* const* Pattern_>
void registerWorkload(const std::string& operation, long size)
{
#ifdef Z2_HAVE_PCRE2
    bench::registerPair(operation + " [pcre2]", "pcre2", {size}, oursMatch<Pattern_>, pcre2Match<Pattern_, false>);
    bench::registerPair(operation + " [pcre2-jit]", "pcre2-jit", {size}, oursMatch<Pattern_>,
                        pcre2Match<Pattern_, true>);
#endif
    bench::registerPair(operation + " [std]", "std::regex", {size}, oursMatch<Pattern_>, stdMatch<Pattern_>);
}

// The initialiser makes the registrations as the program starts; the value only gives the lambda
// something to initialise. The compile rows take a nominal size of 1, which their functions do not
// read.
const int registered = [] {
    registerWorkload<&uriPattern>("regex uri", urlCount);
    registerWorkload<&escapePattern>("regex percent search", textSize);
    registerWorkload<&literalPattern>("regex literal search", textSize);
    registerWorkload<&addressPattern>("regex address search", textSize);
#ifdef Z2_HAVE_PCRE2
    bench::registerPair("regex compile uri [pcre2]", "pcre2", {1}, oursCompile, pcre2Compile<false>);
    bench::registerPair("regex compile uri [pcre2-jit]", "pcre2-jit", {1}, oursCompile, pcre2Compile<true>);
#endif
    bench::registerPair("regex compile uri [std]", "std::regex", {1}, oursCompile, stdCompile);
    return 0;
}();

}  // namespace
