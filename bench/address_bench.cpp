// Address parsing against the C library's inet_pton on the same texts. The
// peer splits host and port itself and converts both, so both sides do the
// whole job of turning "host:port" into something usable.
#include "bench/bench_pair.h"

#include "libs/base/address.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using z2iveroded::Address;
using z2iveroded::String;

const char* const kIpv4 = "192.168.10.20:443";
const char* const kIpv6 = "[fe80::1:2:3:4]:443";

void ours(benchmark::State& state, const char* text)
{
    String input(text);
    for (auto _ : state) {
        Address address(input);
        benchmark::DoNotOptimize(address);
    }
}

// Host between optional brackets, then ":" and a decimal port.
void peer(benchmark::State& state, const char* text, int family)
{
    const std::string input(text);
    for (auto _ : state) {
        const char* begin = input.c_str();
        size_t end = family == AF_INET6 ? input.find(']') : input.find(':');
        char host[64];
        size_t skip = family == AF_INET6 ? 1 : 0;
        std::memcpy(host, begin + skip, end - skip);
        host[end - skip] = '\0';
        unsigned char bytes[16];
        int converted = inet_pton(family, host, bytes);
        const char* port = std::strchr(begin + end, ':') + 1;
        unsigned long value = std::strtoul(port, nullptr, 10);
        benchmark::DoNotOptimize(converted);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(bytes);
    }
}

const bool registered = [] {
    bench::registerPair(
        "address parse ipv4", "inet_pton", {1}, [](benchmark::State& s) { ours(s, kIpv4); },
        [](benchmark::State& s) { peer(s, kIpv4, AF_INET); });
    bench::registerPair(
        "address parse ipv6", "inet_pton", {1}, [](benchmark::State& s) { ours(s, kIpv6); },
        [](benchmark::State& s) { peer(s, kIpv6, AF_INET6); });
    return true;
}();

}  // namespace
