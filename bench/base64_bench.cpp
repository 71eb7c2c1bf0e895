// Base64 encoding and decoding against OpenSSL's block codec on the same
// bytes, both into caller buffers.
#include "bench/bench_pair.h"

#include "libs/base/base64.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using z2iveroded::Base64;

// A linear congruential generator with a fixed seed, so that both sides of a pair and every run
// work on the same bytes. Unsigned arithmetic wraps by definition.
std::vector<char> plainBytes(long size)
{
    std::vector<char> bytes(size);
    unsigned int value = 1;
    for (char& b : bytes) {
        value = value * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after few steps. The
        // first value, 1103527590, gives the byte 0xC6.
        b = static_cast<char>(value >> 16);
    }
    return bytes;
}

// Both decoders read text made here by the project's own encoder, outside the timed loop.
std::string encodedText(long size)
{
    std::vector<char> plain = plainBytes(size);
    z2iveroded::String text = Base64::encode(plain.data(), static_cast<unsigned int>(size));
    return std::string(text.array(), text.length());
}

void ourEncode(benchmark::State& state)
{
    std::vector<char> plain = plainBytes(state.range(0));
    std::vector<char> out(Base64::sizeEncode(static_cast<unsigned int>(plain.size())) + 1);
    for (auto _ : state) {
        Base64::encode(plain.data(), out.data(), static_cast<unsigned int>(plain.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void opensslEncode(benchmark::State& state)
{
    std::vector<char> plain = plainBytes(state.range(0));
    // EVP_EncodeBlock writes a terminating NUL after the text, which needs the extra byte.
    std::vector<unsigned char> out(Base64::sizeEncode(static_cast<unsigned int>(plain.size())) + 1);
    for (auto _ : state) {
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ourDecode(benchmark::State& state)
{
    std::string text = encodedText(state.range(0));
    unsigned int n = static_cast<unsigned int>(text.size());
    std::vector<char> out(Base64::sizeDecode(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64::decode(text.data(), out.data(), n, Base64::sizeDecode(n)));
    }
    // Counts the decoded bytes, not the longer text, so that decoding rates compare with the
    // encoding ones.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void opensslDecode(benchmark::State& state)
{
    std::string text = encodedText(state.range(0));
    // Decoding yields three bytes for four characters, so the text's own size is always enough.
    // EVP_DecodeBlock counts padding as output: 1368 characters give 1026 bytes even when they
    // encode 1024.
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The initializer runs during static initialization, which registers the pairs without a call from
// elsewhere. The sizes, 1 KiB and 1 MiB, reach the functions as state.range(0).
const int registered = [] {
    bench::registerPair("Base64 encode", "EVP_EncodeBlock", {1024, 1 << 20}, ourEncode, opensslEncode);
    bench::registerPair("Base64 decode", "EVP_DecodeBlock", {1024, 1 << 20}, ourDecode, opensslDecode);
    return 0;
}();

}  // namespace
