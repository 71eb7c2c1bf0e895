// Reads arbitrary bytes as a start URL. Only EStartUrl may come out, and a
// URL that is served names one gateway: its identity is a cookie value
// that goes out whole, its authority is the host (an IPv6 address in
// brackets) and the port alone, and the request goes there.
#include "apps/darudazudadu/starturl.h"
#include "libs/base/console.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace z2iveroded;

// Refused URLs are logged by the thousand: drop the lines.
class Quiet : public ILogSink {
public:
    void log(LogCategory, const String&, const String&, const String&) override {}
    void log(LogCategory, const String&, const String&, const String&, const String&) override {}
    const char* getClassName() const override { return "Quiet"; }
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool isCookieOctets(const String& text)
{
    for (unsigned int i = 0; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet* const quiet = [] {
        Quiet* sink = new Quiet;
        console->setReceiver(sink);
        return sink;
    }();
    (void)quiet;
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
    } catch (const EStartUrl&) {
    }
    return 0;
}
