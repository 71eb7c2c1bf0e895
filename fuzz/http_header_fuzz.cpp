// Parses arbitrary bytes as an HTTP response header, then looks fields up,
// edits them and prints the header: never crashes, and a bad header is
// reported only by EBadHeader.
#include "libs/http/response.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    using namespace z2iveroded::http;
    if (size > 1 << 16) {
        return 0;
    }
    // A copy of exactly the input's size, so reading past it is caught.
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const String input = copy(bytes.data(), static_cast<unsigned int>(size));

    Memory memory(input);
    ResponseHeader fromMemory;
    fromMemory.parse(memory, 0);

    String rest = input;
    ResponseHeader header;
    const bool complete = header.parse(rest, 0);
    if (complete && !header.toString().ends("\n\n") && !header.toString().ends("\r\n\r\n")) {
        std::abort();
    }
    try {
        ResponseHeader constructed(input);
        constructed.getResponseCode();
    } catch (const EBadHeader&) {
    }
    if (!complete) {
        return 0;
    }
    try {
        for (int t = 0; t < Header::TYPE_COUNT; ++t) {
            header.getAttribute(static_cast<Header::Type>(t));
        }
        header.getAttributes(Header::WWW_AUTHENTICATE);
        header.getContentLength();
        header.isChunked();
        header.getSummary();
        header.isHeader();
        header.getVersion();
        header.getResponseCode();
        header.getSetCookies();
        header.getSetCookies2();
        header.getETag();
        unsigned int pos = 0;
        while (!header.getAttribute(String("x-a"), pos).empty()) {
        }
        header.setResponseCode(599);
        header.setAttribute(Header::HOST, String("h"));
        header.removeAttribute(Header::SERVER);
        header.setContentLength(12);
        header.removeETag();
        header.addAttribute(String("X-A"), String("1"));
        header.addLine(String("X-B: 2"));
        header.toString();
        if (header.getResponseCode() != 599) {
            std::abort();
        }
    } catch (const EBadHeader&) {
    }
    return 0;
}
