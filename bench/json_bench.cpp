// A JSON document parsed into a wrapper with its whole keyed reader tree,
// against jsoncpp's bare parse of the same text with the same reader.
#include "bench/bench_pair.h"

#include "libs/json/JSONReader.h"

#include <json/reader.h>

#include <string>

namespace {

using z2iveroded::String;

std::string download(const std::string& name)
{
    return "{\"filename\": \"" + name + ".zip\", \"md5\": \"d41d8cd98f00b204e9800998ecf8427e\", \"urlpath\": "
           "\"/dana-cached/modules/" + name + "/" + name + ".zip\", \"pattern\": \"" + name +
           ".dylib\", \"version\": \"9.1.18.27553\"}";
}

// One client configuration of a mediation reply, about 1.7 KiB with no
// extra server certificate names.
std::string configuration(unsigned int serial, unsigned int extraNames)
{
    const std::string id = std::to_string(serial);
    std::string names = "\"vpn.example.com\", \"*.example.com\"";
    for (unsigned int i = 0; i < extraNames; ++i) {
        names += ", \"gateway" + std::to_string(i) + ".example.com\"";
    }
    return "{\"type\": \"plugindll\", \"orgname\": \"Example Organisation " + id +
           "\", \"server\": \"vpn.example.com\", \"certPassword\": \"c3VwZXJzZWNyZXQ=\", \"login\": \"user" + id +
           "\", \"ticket\": \"" + std::string(96, 'T') + "\", \"sessionid\": \"" + std::string(64, 'S') +
           "\", \"clientid\": \"client-" + id + "\", \"safetype\": 1, \"hostcheckingtimer\": 60, "
           "\"pluginDlls\": {\"win32\": " + download("win32") + ", \"win64\": " + download("win64") +
           ", \"mac\": " + download("mac") + ", \"linux64\": " + download("linux64") +
           "}, \"certificates\": {\"cert\": " + download("cert") + ", \"ca\": " + download("ca") +
           "}, \"sslservercertname\": [" + names + "]}";
}

std::string envelope(const std::string& result)
{
    return "{\"success\": true, \"code\": 0, \"exception\": \"\", \"result\": " + result + "}";
}

// A mediation-like reply of about size bytes: up to 4 KiB one client
// configuration with a long list of names, beyond it a list of
// configurations.
std::string reply(long size)
{
    const size_t target = static_cast<size_t>(size);
    if (size <= 4096) {
        unsigned int names = 0;
        while (envelope(configuration(0, names + 1)).size() <= target) {
            ++names;
        }
        return envelope(configuration(0, names));
    }
    const size_t frame = envelope("[]").size();
    std::string results;
    for (unsigned int i = 0; frame + results.size() < target; ++i) {
        results += (i == 0 ? "" : ", ") + configuration(i, 0);
    }
    return envelope("[" + results + "]");
}

void ourParseOnce(const String& input)
{
    z2iveroded::json::JSONWrapperFromString document(input);
    benchmark::DoNotOptimize(&document.getReader());
}

void jsoncppParseOnce(const std::string& text)
{
    Json::Value root;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    benchmark::DoNotOptimize(reader.parse(text.data(), text.data() + text.size(), root, true));
}

// Each side parses once before timing, so that a megabyte document, of
// which a run times only a few, is measured on a heap in its steady state
// rather than on pages first touched.
void ourParseAndReader(benchmark::State& state)
{
    const std::string text = reply(state.range(0));
    const String input(text.data(), static_cast<unsigned int>(text.size()));
    ourParseOnce(input);
    for (auto _ : state) {
        ourParseOnce(input);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

void jsoncppParse(benchmark::State& state)
{
    const std::string text = reply(state.range(0));
    jsoncppParseOnce(text);
    for (auto _ : state) {
        jsoncppParseOnce(text);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

const int registered = [] {
    bench::registerPair("JSON parse+reader", "Json::Reader", {4096, 1 << 20}, ourParseAndReader, jsoncppParse);
    return 0;
}();

}  // namespace
