// The sub-clients of the program, one per configuration type.
#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/hostcheckerclient.h"
#include "apps/darudazudadu/plugindllclient.h"
#include "apps/darudazudadu/plugindllclientnotunnel.h"

namespace z2iveroded {

namespace {

// The type of the configuration picks the overload at compile time, so a new configuration type
// needs its own create here. Each call makes a new object with new and keeps no pointer to it, so
// its release is up to the caller.
class BuiltInSubClients : public SubClientFactory {
public:
    ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify,
                       ClientHostcheckerDllConfiguration& configuration, DownloadManager& downloads,
                       bool download) override
    {
        return new DarudaZudaduHostchecker(client, notify, configuration, downloads, download);
    }
    ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify, ClientPluginDllConfiguration& configuration,
                       DownloadManager& downloads, bool download) override
    {
        return new DarudaZudaduPluginDll(client, notify, configuration, downloads, download);
    }
    ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify,
                       NoTunnelClientPluginDllConfiguration& configuration, DownloadManager& downloads,
                       bool download) override
    {
        return new DarudaZudaduPluginDllNoTunnel(client, notify, configuration, downloads, download);
    }
};

}  // namespace

SubClientFactory& SubClientFactory::builtIn()
{
    // Made on the first call, which C++ guards against concurrent callers, and shared by all later
    // ones. That works because the factory has no data members: no call to create can affect
    // another.
    static BuiltInSubClients factory;
    return factory;
}

}  // namespace z2iveroded
