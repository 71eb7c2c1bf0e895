// URI parsing against libcurl's URL parser on the same URLs, and percent
// encoding and decoding against curl_easy_escape and curl_easy_unescape on
// the same bytes.
#include "bench/bench_pair.h"

#include "libs/http/uri.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace {

using z2iveroded::String;
using z2iveroded::http::Uri;

// The number goes into the user, host, path, query and fragment, so no two URLs of the list are
// equal; for 7 the host is gw7.example.com.
std::vector<std::string> urls(long count)
{
    std::vector<std::string> list;
    for (long i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        list.push_back("https://user" + n + "@gw" + n + ".example.com:8443/portal/app/" + n +
                       "/index.html?lang=fr&clientversion=3.1&id=" + n + "#section" + n);
    }
    return list;
}

// Mostly text with blanks, punctuation and some bytes above 0x7F.
std::string mixedText(long size)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789-_.~/?&=%+\xe9\xc3";
    std::string text(static_cast<size_t>(size), ' ');
    // The seed is fixed, so equal sizes give equal bytes and both sides of a pair work on the same
    // text.
    unsigned int value = 1;
    for (char& c : text) {
        value = value * 1103515245u + 12345u;
        // The high half is used because the low bits of such a generator repeat after few steps.
        // The - 1 leaves out the terminating NUL, so 55 characters can be picked: the first value
        // is 1103527590, shifted 16838, modulo 55 gives 8, an 'i'.
        c = alphabet[(value >> 16) % (sizeof alphabet - 1)];
    }
    return text;
}

String view(const std::string& s)
{
    return String(s.data(), static_cast<unsigned int>(s.size()));
}

void ourParse(benchmark::State& state)
{
    // Built before the loop, so making the URLs is not timed; one iteration parses the whole list,
    // hence iterations times range(0) items below.
    std::vector<std::string> list = urls(state.range(0));
    for (auto _ : state) {
        for (const std::string& url : list) {
            Uri uri = Uri::parse(view(url));
            benchmark::DoNotOptimize(uri);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void curlParse(benchmark::State& state)
{
    std::vector<std::string> list = urls(state.range(0));
    // One handle serves all URLs: setting CURLUPART_URL replaces the parts of the URL before it.
    CURLU* handle = curl_url();
    for (auto _ : state) {
        for (const std::string& url : list) {
            benchmark::DoNotOptimize(curl_url_set(handle, CURLUPART_URL, url.c_str(), 0));
        }
    }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ourEncode(benchmark::State& state)
{
    std::string text = mixedText(state.range(0));
    for (auto _ : state) {
        String encoded = Uri::encode(view(text));
        benchmark::DoNotOptimize(encoded.array());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void curlEncode(benchmark::State& state)
{
    std::string text = mixedText(state.range(0));
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        char* encoded = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(encoded);
        // The caller owns what curl_easy_escape returns; freeing it here keeps memory from growing
        // with the iterations and is part of the time.
        curl_free(encoded);
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

std::string encodedText(long size)
{
    // The temporary text lives until the end of this statement, so its bytes outlast the call that
    // reads them.
    String encoded = Uri::encode(view(mixedText(size)));
    return std::string(encoded.array(), encoded.length());
}

void ourDecode(benchmark::State& state)
{
    std::string text = encodedText(state.range(0));
    for (auto _ : state) {
        String decoded = Uri::decode(view(text));
        benchmark::DoNotOptimize(decoded.array());
    }
    // Counts the size before encoding, not that of the encoded text read; curlDecode counts the
    // same way, so the two rates compare.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void curlDecode(benchmark::State& state)
{
    std::string text = encodedText(state.range(0));
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        // Receives the decoded length, as decoded bytes may include zeros.
        int length = 0;
        char* decoded = curl_easy_unescape(curl, text.data(), static_cast<int>(text.size()), &length);
        benchmark::DoNotOptimize(decoded);
        curl_free(decoded);
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Initializing this constant runs the lambda, which is what registers the pairs; the 0 is only
// there to give it a value.
const int registered = [] {
    bench::registerPair("Uri parse", "curl_url_set", {10000}, ourParse, curlParse);
    bench::registerPair("Uri encode", "curl_easy_escape", {1 << 20}, ourEncode, curlEncode);
    bench::registerPair("Uri decode", "curl_easy_unescape", {1 << 20}, ourDecode, curlDecode);
    return 0;
}();

}  // namespace
