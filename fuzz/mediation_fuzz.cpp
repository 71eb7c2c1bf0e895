// Reads arbitrary text as a mediation reply and, when it reports success,
// its "result" as a client configuration, which is then visited. Only the
// documented failures may come out (an unreadable envelope, an unknown
// type, a missing or unreadable key), and a loaded configuration must call
// exactly the dispatch of its own type.
#include "apps/darudazudadu/clientconfiguration.h"
#include "fuzz/fuzzsupport.h"

#include <cstdint>

namespace {

using namespace z2iveroded;

using z2fuzz::check;

class CountingDispatcher : public ClientConfigurationDispatcher {
public:
    void dispatch(ClientHostcheckerDllConfiguration& c) override
    {
        visit("hostchecker");
        c.m_hostcheckerDlls.m_mac.m_filename.text().length();
    }
    void dispatch(ClientPluginDllConfiguration& c) override
    {
        visit("plugindll");
        for (const String& name : c.m_sslServerCertNames) {
            name.length();
        }
    }
    void dispatch(NoTunnelClientPluginDllConfiguration&) override { visit("plugindllnotunnel"); }

    const char* type = nullptr;
    int calls = 0;

private:
    void visit(const char* name)
    {
        type = name;
        ++calls;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Refused inputs are logged by the thousand.
    z2fuzz::silenceLog();
    if (size > 1 << 20) {
        return 0;
    }
    const String text = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    try {
        const MediationResponse response(text);
        if (!response.m_success) {
            return 0;
        }
        const gc::Pointer<ClientConfiguration> configuration = ClientConfiguration::load(response.getReader()["result"]);
        CountingDispatcher dispatcher;
        configuration->accept(dispatcher);
        check(dispatcher.calls == 1 && configuration->getType() == dispatcher.type);
    } catch (const EMediationResponse&) {
    } catch (const EClientConfiguration&) {
    } catch (const EConfMissingKey&) {
    }
    return 0;
}
