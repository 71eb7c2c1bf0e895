// String copy, substr, append, compare and find against std::string on the
// same bytes, at 8, 64 and 4096 bytes.
#include "bench/bench_pair.h"

#include "libs/base/string.h"

#include <string>

namespace {

using z2iveroded::String;

// Must stay above registered, which reads it during start-up: within one file such objects are
// initialised in the order of their definition.
const std::vector<long> sizes = {8, 64, 4096};

// size bytes of 'a' ending in "xyz!", the needle of the find pair.
std::string haystack(long size)
{
    std::string s(static_cast<size_t>(size), 'a');
    // Needs a size of at least 4, as the subtraction would wrap around below that and replace
    // would throw. A size of 8 gives "aaaaxyz!".
    s.replace(s.size() - 4, 4, "xyz!");
    return s;
}

String toString(const std::string& s)
{
    return z2iveroded::copy(s.data(), static_cast<unsigned int>(s.size()));
}

// The timed work is the construction of a copy and its destruction; the source string is built
// once before the loop. The other pairs prepare their input the same way.
void stringCopy(benchmark::State& state)
{
    const String s = toString(haystack(state.range(0)));
    for (auto _ : state) {
        String copy(s);
        benchmark::DoNotOptimize(copy);
    }
}

void stdCopy(benchmark::State& state)
{
    const std::string s = haystack(state.range(0));
    for (auto _ : state) {
        std::string copy(s);
        benchmark::DoNotOptimize(copy);
    }
}

// All but the first and the last byte.
void stringSubstr(benchmark::State& state)
{
    const String s = toString(haystack(state.range(0)));
    // At 8 bytes this is 6, and the piece is "aaaxyz". Sizes below 2 would wrap around.
    const unsigned int n = s.length() - 2;
    for (auto _ : state) {
        String piece = s.substr(1, n);
        benchmark::DoNotOptimize(piece);
    }
}

void stdSubstr(benchmark::State& state)
{
    const std::string s = haystack(state.range(0));
    const size_t n = s.size() - 2;
    for (auto _ : state) {
        std::string piece = s.substr(1, n);
        benchmark::DoNotOptimize(piece);
    }
}

// Builds a string of size bytes from 8-byte pieces, from empty.
constexpr char piece[] = "01234567";

void stringAppend(benchmark::State& state)
{
    // 512 appends for 4096 bytes, but a single one for 8. Sizes should be multiples of 8, as a
    // remainder is dropped. Nothing is reserved in advance, so the cost of growing is part of the
    // result.
    const long pieces = state.range(0) / 8;
    for (auto _ : state) {
        String s;
        for (long i = 0; i < pieces; ++i) {
            s.append(piece, 8);
        }
        benchmark::DoNotOptimize(s);
    }
}

void stdAppend(benchmark::State& state)
{
    const long pieces = state.range(0) / 8;
    for (auto _ : state) {
        std::string s;
        for (long i = 0; i < pieces; ++i) {
            s.append(piece, 8);
        }
        benchmark::DoNotOptimize(s);
    }
}

// Equal lengths, different last byte: every byte is compared.
void stringCompare(benchmark::State& state)
{
    std::string bytes = haystack(state.range(0));
    const String a = toString(bytes);
    bytes.back() = '?';
    const String b = toString(bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(z2iveroded::compare(&a, &b));
    }
}

void stdCompare(benchmark::State& state)
{
    const std::string a = haystack(state.range(0));
    std::string b = a;
    b.back() = '?';
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b));
    }
}

// The needle sits at the end.
void stringFind(benchmark::State& state)
{
    // The filler shares no character with the needle, so there are no partial matches on the way.
    // At 4096 bytes the search passes 4092 of them before the hit.
    const String s = toString(haystack(state.range(0)));
    const String needle("xyz!");
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.find(needle));
    }
}

void stdFind(benchmark::State& state)
{
    const std::string s = haystack(state.range(0));
    const std::string needle("xyz!");
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.find(needle));
    }
}

// Each pair runs at all three sizes, with the toolkit's function given before the std::string one.
const int registered = [] {
    bench::registerPair("String copy", "std::string", sizes, stringCopy, stdCopy);
    bench::registerPair("String substr", "std::string", sizes, stringSubstr, stdSubstr);
    bench::registerPair("String append", "std::string", sizes, stringAppend, stdAppend);
    bench::registerPair("String compare", "std::string", sizes, stringCompare, stdCompare);
    bench::registerPair("String find", "std::string", sizes, stringFind, stdFind);
    return 0;
}();

}  // namespace
