// String search, number conversions and + chains against the standard
// library on the same work.
#include "bench/bench_pair.h"

#include "libs/base/string.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace {

using z2iveroded::String;

// A haystack of letters with the needle only at its end.
std::string haystack(long size)
{
    std::string text;
    // The needle takes the last 8 characters, so size 64 gives 56 letters and a match at index 56.
    // A size of 8 or less skips the loop and gives the needle alone.
    for (long i = 0; i < size - 8; ++i) {
        // Lower-case letters can't match even the first character of the upper-case needle, so no
        // search can end early. The i / 13 term shifts the pattern by one more letter every 13
        // characters (i = 12 gives 84 % 26 = 6, 'g'; i = 13 gives 92 % 26 = 14, 'o'), so it
        // repeats after 169 characters rather than 26.
        text += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    }
    return text + "NEEDLE!!";
}

// Its 8 characters are counted by hand in haystack() and memmemFind(): a needle of another length
// needs both changed.
const char needle[] = "NEEDLE!!";

void stringFind(benchmark::State& state)
{
    std::string text = haystack(state.range(0));
    String s(text.data(), static_cast<unsigned int>(text.size()));
    String n(needle);
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop a search whose result nobody uses.
        benchmark::DoNotOptimize(s.find(n));
    }
}

void stdFind(benchmark::State& state)
{
    std::string text = haystack(state.range(0));
    std::string n(needle);
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.find(n));
    }
}

void memmemFind(benchmark::State& state)
{
    std::string text = haystack(state.range(0));
    for (auto _ : state) {
        // The length 8 leaves out the array's terminating null, which sizeof would count and which
        // the haystack's range doesn't contain.
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), needle, 8));
    }
}

std::vector<std::string> numberTexts(long count)
{
    std::vector<std::string> texts;
    unsigned int value = 7;
    for (long i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so both number parsers get
        // the same texts. The first value is 1401193488.
        value = value * 2654435761u + 12345u;
        // The shift runs from 0 to 27 and varies the lengths: shift 0 keeps up to 10 digits, shift
        // 27 leaves 5 bits, at most 31.
        texts.push_back(std::to_string(value >> (i % 28)));
    }
    return texts;
}

void stringToUnsigned(benchmark::State& state)
{
    std::vector<std::string> texts = numberTexts(state.range(0));
    std::vector<String> strings;
    for (const std::string& t : texts) {
        // The Strings are made ahead of the timed loop, so only the parsing is measured.
        strings.emplace_back(t.data(), static_cast<unsigned int>(t.size()));
    }
    for (auto _ : state) {
        unsigned int sum = 0;
        for (const String& s : strings) {
            sum += z2iveroded::toUint32(s, 10);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void stdFromChars(benchmark::State& state)
{
    std::vector<std::string> texts = numberTexts(state.range(0));
    for (auto _ : state) {
        unsigned int sum = 0;
        for (const std::string& t : texts) {
            unsigned int value = 0;
            // The returned error can be ignored here: each text was printed from an unsigned int,
            // so it parses whole and fits.
            std::from_chars(t.data(), t.data() + t.size(), value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void stringFromUnsigned(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int length = 0;
        for (unsigned int i = 0; i < state.range(0); ++i) {
            // The multiplier spreads small counters over the 32-bit range: 0 stays 0, 1 gives
            // 2654435761 and 2 wraps to 1013904226. stdToChars() converts the same numbers.
            length += z2iveroded::toString(i * 2654435761u).length();
        }
        benchmark::DoNotOptimize(length);
    }
}

void stdToChars(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned int length = 0;
        for (unsigned int i = 0; i < state.range(0); ++i) {
            char buffer[16];
            char* end = std::to_chars(buffer, buffer + sizeof buffer, i * 2654435761u).ptr;
            // to_chars writes no terminating null, so the text is bounded by its end pointer; 16
            // bytes are enough for the 10 digits of the largest 32-bit value. Building a string
            // makes this row deliver an owned text too.
            std::string text(buffer, end);
            benchmark::DoNotOptimize(text.data());
            length += static_cast<unsigned int>(text.size());
        }
        benchmark::DoNotOptimize(length);
    }
}

// Five parts whose lengths add up to the size.
std::vector<std::string> parts(long size)
{
    std::vector<std::string> out;
    for (long i = 0; i < 5; ++i) {
        // Integer division drops a remainder: size 20 gives five parts of 4, while 33 gives five
        // of 6.
        out.push_back(std::string(size / 5, static_cast<char>('a' + i)));
    }
    return out;
}

void stringPlusChain(benchmark::State& state)
{
    std::vector<std::string> p = parts(state.range(0));
    String a = z2iveroded::copy(p[0].c_str()), b = z2iveroded::copy(p[1].c_str()),
           c = z2iveroded::copy(p[2].c_str()), d = z2iveroded::copy(p[3].c_str()),
           e = z2iveroded::copy(p[4].c_str());
    for (auto _ : state) {
        // Naming the type String makes the finished string part of the timed work, whatever type
        // the + operators return.
        String result = a + b + c + d + e;
        benchmark::DoNotOptimize(result.array());
    }
}

void stdPlusChain(benchmark::State& state)
{
    std::vector<std::string> p = parts(state.range(0));
    for (auto _ : state) {
        std::string result = p[0] + p[1] + p[2] + p[3] + p[4];
        benchmark::DoNotOptimize(result.data());
    }
}

// The usual shape of a message: Strings joined by literals.
void stringPlusMixed(benchmark::State& state)
{
    // parts() divides by 5, so scaling by 5/3 first makes each part about a third of the size. For
    // 100 that is 166, then 33 each: three parts and the 5 literal characters make 104. The last
    // two parts stay unused.
    std::vector<std::string> p = parts(state.range(0) * 5 / 3);
    String a = z2iveroded::copy(p[0].c_str()), b = z2iveroded::copy(p[1].c_str()),
           c = z2iveroded::copy(p[2].c_str());
    for (auto _ : state) {
        String result = a + " = " + b + "; " + c;
        benchmark::DoNotOptimize(result.array());
    }
}

void stdPlusMixed(benchmark::State& state)
{
    std::vector<std::string> p = parts(state.range(0) * 5 / 3);
    for (auto _ : state) {
        std::string result = p[0] + " = " + p[1] + "; " + p[2];
        benchmark::DoNotOptimize(result.data());
    }
}

// The lambda runs while this constant is initialised, which registers the pairs without any call
// from elsewhere.
const int registered = [] {
    bench::registerPair("String find, needle at the end", "std::string::find", {64, 4096, 1 << 20},
                        stringFind, stdFind);
    bench::registerPair("String find, needle at the end (memmem)", "memmem", {64, 4096, 1 << 20},
                        stringFind, memmemFind);
    // One iteration converts all 1000 numbers, so the reported time is for the thousand, not for
    // one.
    bench::registerPair("toUint32 x1000", "std::from_chars", {1000}, stringToUnsigned, stdFromChars);
    bench::registerPair("toString(unsigned) x1000", "std::to_chars+std::string", {1000},
                        stringFromUnsigned, stdToChars);
    bench::registerPair("+ chain of 5 parts", "std::string +", {20, 100, 1000}, stringPlusChain,
                        stdPlusChain);
    bench::registerPair("+ chain of 3 Strings and 2 literals", "std::string +", {20, 100, 1000},
                        stringPlusMixed, stdPlusMixed);
    return 0;
}();

}  // namespace
