// Parsing XML documents of 1 KiB, 100 KiB and 10 MiB into a tree and
// freeing it, against pugixml and libxml2 on the same bytes.
#include "bench/bench_pair.h"

#include "libs/xml/element.h"
#include "libs/xml/stringparser.h"

#include <libxml/parser.h>
#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

// A configuration-like document of about the given size: nested records
// with attributes, short texts, an occasional reference and comment.
std::string document(long size)
{
    std::string text = "<?xml version=\"1.0\"?>\n<darudazudadu version=\"1\">\n";
    // The size is checked only before a record, so the last one may overshoot: for 1024, records
    // are added while the text is under 1004 bytes, which gives 8 of them and 1075 bytes with the
    // closing tag. The subtraction is unsigned, so size must be at least 20.
    for (unsigned int i = 0; text.size() < static_cast<size_t>(size) - 20; ++i) {
        const std::string n = std::to_string(i);
        text += " <dll id=\"" + n + "\" kind='plugin'>\n  <version>1.2." + n + "</version>\n  <name>module " + n +
                " &amp; co</name>\n  <sha256>3q2+7w==</sha256>\n";
        if (i % 8 == 0) {
            text += "  <!-- entry " + n + " -->\n";
        }
        text += " </dll>\n";
    }
    return text + "</darudazudadu>";
}

void ours(benchmark::State& state)
{
    const std::string bytes = document(state.range(0));
    const z2iveroded::String text = z2iveroded::copy(bytes.data(), static_cast<unsigned int>(bytes.size()));
    for (auto _ : state) {
        // The pointer owns the tree and frees it at the end of each round, inside the timing.
        std::unique_ptr<z2iveroded::xml::Element> root(z2iveroded::xml::StringParser().parse(text));
        benchmark::DoNotOptimize(root.get());
    }
    // The document's real length, since it can differ from the size asked for.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(bytes.size()));
}

void pugi(benchmark::State& state)
{
    const std::string bytes = document(state.range(0));
    for (auto _ : state) {
        // Declared inside the loop so that its destructor frees the tree in the timed part;
        // load_buffer parses a copy, leaving the bytes intact for the next round.
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(bytes.size()));
}

void libxml2(benchmark::State& state)
{
    const std::string bytes = document(state.range(0));
    for (auto _ : state) {
        // The name only labels the document, no file is opened. XML_PARSE_HUGE lifts the parser's
        // built-in size limits, and XML_PARSE_NONET forbids network access.
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(bytes.size()));
}

const int registered = [] {
    const std::vector<long> sizes{1024, 100 * 1024, 10 * 1024 * 1024};
    // Our parser is registered twice, once beside each library.
    bench::registerPair("xml_parse", "pugixml", sizes, ours, pugi);
    bench::registerPair("xml_parse_vs_libxml2", "libxml2", sizes, ours, libxml2);
    return 0;
}();

}  // namespace
