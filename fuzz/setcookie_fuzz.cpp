// Parses arbitrary text as a Set-Cookie value and as an entity tag: never
// crashes, the cookie-file line always has seven fields, and the printed
// cookie parses back to the same name and value.
#include "libs/http/etag.h"
#include "libs/http/setcookies.h"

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
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    const String input = copy(bytes.data(), static_cast<unsigned int>(size));

    SetCookie cookie(input);
    String line = cookie.toNetscapeFormat();
    unsigned int tabs = 0;
    for (unsigned int i = 0; i < line.length(); ++i) {
        tabs += line[i] == '\t' ? 1 : 0;
    }
    bool fieldsHoldTabs = cookie.getName().find('\t') != String::npos ||
                          cookie.getValue().find('\t') != String::npos ||
                          cookie.getPath().find('\t') != String::npos ||
                          cookie.getDomain().find('\t') != String::npos;
    if (!fieldsHoldTabs && tabs != 6) {
        std::abort();
    }
    SetCookie again(cookie.toString());
    if (cookie.getName().find('=') == String::npos && cookie.getName().find(';') == String::npos &&
        cookie.getValue().find(';') == String::npos &&
        (again.getName() != cookie.getName() || again.getValue() != cookie.getValue())) {
        std::abort();
    }

    ETag tag(input);
    tag.toString();
    return 0;
}
