// Runs each proxy connector against a peer that answers with arbitrary
// bytes: the first byte picks the connector and the allowed HTTP schemes,
// the rest is everything the proxy sends, served in the pieces the
// connector asks for. Never crashes; failures are only IOExceptions
// (connector and transport) and the builders' ENTLM and EDigestAuth.
#include "libs/base/io.h"
#include "libs/base/net/httpconnectio.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/base/net/socks4io.h"
#include "libs/base/net/socks5io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace z2iveroded;

// A terminal layer whose peer's bytes are the fuzz input; what the
// connector sends is dropped. A read past the input fails as a closed
// connection would.
class ScriptedIO : public IO {
public:
    ScriptedIO(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    const char* getClassName() const override { return "ScriptedIO"; }
    void create() override {}
    void connect(const Address&, unsigned int, IMutex&, const String&) override {}
    void close() override {}
    bool valid() const override { return true; }
    bool select(unsigned int, IMutex&) override { return m_left > 0; }
    int send(const void*, int size, IMutex&) override { return size; }
    int recv(void* buffer, int size, IMutex&) override
    {
        if (m_left == 0) {
            throw IOException("IOException", __FILE__, __LINE__);
        }
        const size_t n = static_cast<size_t>(size) < m_left ? static_cast<size_t>(size) : m_left;
        std::memcpy(buffer, m_data, n);
        m_data += n;
        m_left -= n;
        return static_cast<int>(n);
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 18) {
        return 0;
    }
    const uint8_t choice = data[0];
    ProxyIO* connector;
    switch (choice % 3) {
    case 0:
        connector = new HttpConnectIO();
        break;
    case 1:
        connector = new Socks4IO();
        break;
    default:
        connector = new Socks5IO();
    }
    HttpProxyIO::enableNtlm(choice & 0x04);
    HttpProxyIO::enableDigest(choice & 0x08);
    HttpProxyIO::enableBasic(choice & 0x10);
    gc::Pointer<IO> top(connector);
    connector->setProxy("127.0.0.1:3128");
    connector->getCredentials() = Credentials("user", "password", "DOMAIN");
    gc::Pointer<IO> transport(new ScriptedIO(data + 1, size - 1));
    top->setNext(transport);
    try {
        top->connect(Address(String("127.0.0.1:443")), 100, nomutex, String());
    } catch (const IOException&) {
    } catch (const ENTLM&) {
    } catch (const EDigestAuth&) {
    }
    return 0;
}
