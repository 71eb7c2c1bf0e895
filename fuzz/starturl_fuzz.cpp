// Reads arbitrary bytes as a start URL. Only EStartUrl may come out, and a
// URL that is served names one gateway: its identity is a cookie value
// that goes out whole, its authority is the host (an IPv6 address in
// brackets) and the port alone, and the request goes there, to the host
// and the port that libcurl reads from it as they are.
#include "apps/darudazudadu/starturl.h"
#include "fuzz/fuzzsupport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace z2iveroded;

using z2fuzz::check;

// RFC 6265's cookie-octet, as its ranges.
bool isCookieOctets(const String& text)
{
    return std::all_of(text.array(), text.array() + text.length(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x21 || (b >= 0x23 && b <= 0x2b) || (b >= 0x2d && b <= 0x3a) || (b >= 0x3c && b <= 0x5b) ||
               (b >= 0x5d && b <= 0x7e);
    });
}

// The part that libcurl reads from the URL; empty when it has none or
// refuses the URL.
std::string libcurlPart(const String& url, CURLUPart part)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    char* value = nullptr;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK) {
        return std::string();
    }
    const std::string read(value);
    curl_free(value);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refused inputs are logged by the thousand.
    z2fuzz::silenceLog();
    if (size > 1 << 16) {
        return 0;
    }
    const String url = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    try {
        const StartUrl start = StartUrl::read(url, "8.9.0.33");
        const String& identity = start.getIdentity();
        const String& gateway = start.getGateway();
        const String& host = start.getHost();
        check(isCookieOctets(identity));
        check(!host.empty() && gateway.find('@') == String::npos);
        check(gateway.starts(host) || gateway.starts(String("[") + host + "]"));
        check(start.getRequest().getAuthority() == gateway && start.getRequest().getScheme() == "https");
        check(identity.empty() ||
              identity.length() + start.getRequest().getFullUri().length() <= StartUrl::urlAndIdentityBound);
        // A URL that libcurl refuses goes nowhere.
        const String request = start.getRequest().getFullUri();
        const std::string read = libcurlPart(request, CURLUPART_HOST);
        if (!read.empty()) {
            const String hostInUrl = gateway.starts('[') ? String("[") + host + "]" : host;
            const String port = gateway.range(hostInUrl.length());
            check(read == std::string(hostInUrl.str()));
            check(libcurlPart(request, CURLUPART_PORT) == (port.empty() ? "" : port.range(1).str()));
        }
    } catch (const EStartUrl&) {
    }
    return 0;
}
