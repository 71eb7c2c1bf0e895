// Copy-on-write Array and StringDict against std::vector and std::map on the
// same work.
#include "bench/bench_pair.h"

#include "libs/base/dict.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using z2iveroded::Array;
using z2iveroded::NoMutex;
using z2iveroded::String;
using z2iveroded::StringDict;

void arrayAdd(benchmark::State& state)
{
    for (auto _ : state) {
        // The array is built inside the timed loop, so each iteration pays for growth from empty
        // and for destruction as well as for the adds.
        Array<long, NoMutex> array;
        for (long i = 0; i < state.range(0); ++i) {
            array.add(i);
        }
        benchmark::DoNotOptimize(array);
    }
}

void vectorAdd(benchmark::State& state)
{
    for (auto _ : state) {
        // No reserve here, so the vector also grows step by step from empty within the measured
        // time.
        std::vector<long> vector;
        for (long i = 0; i < state.range(0); ++i) {
            vector.push_back(i);
        }
        benchmark::DoNotOptimize(vector.data());
    }
}

void arrayIterate(benchmark::State& state)
{
    Array<long, NoMutex> array;
    for (long i = 0; i < state.range(0); ++i) {
        array.add(i);
    }
    // Iterating through a const reference selects the const begin and end, so the timed loop only
    // reads the copy-on-write array.
    const Array<long, NoMutex>& view = array;
    for (auto _ : state) {
        long sum = 0;
        for (auto it = view.begin(), end = view.end(); it != end; ++it) {
            sum += *it;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void vectorIterate(benchmark::State& state)
{
    std::vector<long> vector;
    for (long i = 0; i < state.range(0); ++i) {
        vector.push_back(i);
    }
    for (auto _ : state) {
        long sum = 0;
        for (auto it = vector.begin(), end = vector.end(); it != end; ++it) {
            sum += *it;
        }
        // The sum is handed to the benchmark library so that the compiler cannot drop the loop as
        // dead code.
        benchmark::DoNotOptimize(sum);
    }
}

// Keys in a scrambled order, so that inserts land all over the map.
std::vector<std::string> makeKeys(long n)
{
    std::vector<std::string> keys;
    // The fixed start value makes the sequence the same on every call, so both sides of a pair
    // work on identical keys. It must not be zero: the shifts and xors below would then yield zero
    // for ever.
    unsigned long x = 88172645463325252ul;
    char text[32];
    for (long i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The remainder is at most 1000000006, so the longest text is 13 characters and fits the
        // buffer. Repeated keys are not filtered out.
        std::snprintf(text, sizeof text, "key%lu", x % 1000000007ul);
        keys.emplace_back(text);
    }
    return keys;
}

// Converts the keys ahead of the timed loops, so that building String objects is not counted as
// dictionary work.
std::vector<String> toStrings(const std::vector<std::string>& keys)
{
    std::vector<String> out;
    for (const std::string& key : keys) {
        out.push_back(z2iveroded::copy(key.c_str()));
    }
    return out;
}

void dictInsert(benchmark::State& state)
{
    std::vector<String> keys = toStrings(makeKeys(state.range(0)));
    for (auto _ : state) {
        StringDict<long, NoMutex> dict;
        long i = 0;
        for (const String& key : keys) {
            // The value stored is the key's position in the list, as on the map side.
            dict.insert(key, i++);
        }
        benchmark::DoNotOptimize(dict);
    }
}

void mapInsert(benchmark::State& state)
{
    std::vector<std::string> keys = makeKeys(state.range(0));
    for (auto _ : state) {
        std::map<std::string, long> map;
        long i = 0;
        for (const std::string& key : keys) {
            // If a key repeats, the later position overwrites the earlier one.
            map[key] = i++;
        }
        benchmark::DoNotOptimize(map);
    }
}

void dictLookup(benchmark::State& state)
{
    std::vector<String> keys = toStrings(makeKeys(state.range(0)));
    StringDict<long, NoMutex> dict;
    long i = 0;
    for (const String& key : keys) {
        dict.insert(key, i++);
    }
    for (auto _ : state) {
        long found = 0;
        for (const String& key : keys) {
            // Adding up the stored positions makes each lookup's result count, so none of them can
            // be optimised away.
            found += dict.find(key).m_index;
        }
        benchmark::DoNotOptimize(found);
    }
}

void mapLookup(benchmark::State& state)
{
    std::vector<std::string> keys = makeKeys(state.range(0));
    std::map<std::string, long> map;
    long i = 0;
    for (const std::string& key : keys) {
        map[key] = i++;
    }
    for (auto _ : state) {
        long found = 0;
        for (const std::string& key : keys) {
            // Every key was inserted above, so find cannot return end() and the result can be
            // dereferenced unchecked.
            found += map.find(key)->second;
        }
        benchmark::DoNotOptimize(found);
    }
}

// The initialiser runs during static initialisation, which registers the pairs before main starts.
// The numbers in braces reach the functions as state.range(0), the element count.
const int registered = [] {
    bench::registerPair("Array add", "std::vector", {1000, 100000}, arrayAdd, vectorAdd);
    bench::registerPair("Array iterate", "std::vector", {1000, 100000}, arrayIterate,
                        vectorIterate);
    bench::registerPair("StringDict insert", "std::map", {10, 1000, 100000}, dictInsert,
                        mapInsert);
    bench::registerPair("StringDict lookup", "std::map", {10, 1000, 100000}, dictLookup,
                        mapLookup);
    return 0;
}();

}  // namespace
