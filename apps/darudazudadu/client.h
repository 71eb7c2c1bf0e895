// The client controller: serves one start URL per run. On its own thread,
// "darudazudadu", it asks the gateway's mediation service what to do, reads
// the client configuration of the reply, hands it to the sub-client that
// the configuration's type names, runs that sub-client to its end and
// reports every step through the notification interface. The user
// interface owns one controller and drives it from the main thread; nothing
// else of the client core is touched from outside.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/gcpointer.h"
#include "libs/base/mutex.h"
#include "libs/base/string.h"
#include "libs/base/thread.h"
#include "libs/curl/curlwrapper.h"

namespace z2iveroded {

enum class ClientStatus : unsigned int {
    Idle = 1,
    DownloadingComponents = 2,
    Connected = 3,
    Finished = 4,
    HostChecking = 5,
};

enum class ClientType {
    PluginDll = 2,
    Hostchecker = 3,
    PluginDllNoTunnel = 4,
};

// What the controller reports. Every call comes on the client thread;
// references are valid only during the call.
class IDarudaZudaduNotify {
public:
    // The mediation request failed at transport level.
    virtual void onConnectError(const RequestInfo& info) = 0;
    // The run ends in failure; the controller passes String::null.
    virtual void onFatalError(const String& message) = 0;
    virtual void onStatus(const ClientStatus& status) = 0;
    // A status text of the tunnel plug-in.
    virtual void onVpnStatus(const String& status) = 0;
    // The kind of configuration received, before its sub-client exists.
    virtual void onDispatch(ClientType type) = 0;
    virtual ~IDarudaZudaduNotify() = default;
};

// One kind of session driven by a loaded module. Constructed with (the
// controller, the notification sink, its configuration record, the download
// manager, the download flag of the local configuration).
class ISubClient {
public:
    // The whole session on the calling (client) thread; returns when it is
    // over, throws on failure.
    virtual void run(CurlSession& session) = 0;
    // From another thread, at any moment after construction: makes a
    // running run() return soon; returns at once.
    virtual void stop() = 0;
    virtual void showLogs() = 0;
    virtual ~ISubClient() = default;
};

class DarudaZudadu;

// Creates the sub-client of each configuration type; null when the program
// has none for that type (the run then ends in a fatal error).
class SubClientFactory {
public:
    virtual ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify,
                               ClientHostcheckerDllConfiguration& configuration, DownloadManager& downloads,
                               bool download) = 0;
    virtual ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify,
                               ClientPluginDllConfiguration& configuration, DownloadManager& downloads,
                               bool download) = 0;
    virtual ISubClient* create(DarudaZudadu& client, IDarudaZudaduNotify& notify,
                               NoTunnelClientPluginDllConfiguration& configuration, DownloadManager& downloads,
                               bool download) = 0;
    virtual ~SubClientFactory() = default;

    // The sub-clients of the program.
    static SubClientFactory& builtIn();
};

class DarudaZudadu : public ClientConfigurationDispatcher, private Thread {
public:
    // "8.9.0.33": sent as "clientversion" and in the user agent.
    static const char* const clientVersion;
    // Where the controller routes every log category.
    static const char* const logPath;

    // Routes the log to logPath, creates the user data directory and makes
    // it the working directory, and loads the local configuration file when
    // there is one. Throws ECurl, EFile, and what readFromFile throws
    // (EConfMissingKey for credentials without login or password). The sink
    // and the factory are not owned and must outlive the controller.
    explicit DarudaZudadu(IDarudaZudaduNotify& notify);
    DarudaZudadu(IDarudaZudaduNotify& notify, SubClientFactory& subClients);
    // Stops as stop() does and waits for the client thread to end before
    // anything it uses goes: about a second at most once its transfers are
    // cut, unless a module call holds it.
    ~DarudaZudadu() override;
    DarudaZudadu(const DarudaZudadu&) = delete;
    DarudaZudadu& operator=(const DarudaZudadu&) = delete;

    // The query parameter "lang" of the URL as written; String::null when
    // absent. URI exceptions propagate.
    static String getLangFromArg(const String& url);

    // Main thread. run stores the URL and starts the client thread, returning
    // once it runs; no effect while it still runs. restart stops as stop()
    // does, then starts the thread again with the stored URL unless it still
    // runs. stop ends the session's transfers in flight within about a
    // second (the run then takes the failure path of the request cut: a
    // connection error for the mediation) and keeps later ones from going
    // out until the next start, then forwards to the current sub-client, if
    // any. stop and showLogs return at once.
    void run(const String& url);
    void restart();
    void stop();
    void showLogs();
    // The bounds of the session's transfers; before run.
    void setTransferLimits(const TransferLimits& limits);
    bool isRunning() const;
    // Waits without limit for the client thread's end; false on the client
    // thread itself.
    bool join();
    // Waits at most ms milliseconds; true once the client thread has ended.
    bool join(unsigned long ms);

    // The user data directory, "/" and "darudazudadu.xml" (so the path
    // holds a doubled slash).
    String getLocalConfPath() const;
    // Throws xml::EParser.
    void saveLocalConfiguration() const;
    // The gateway authority of the current run (client thread).
    String getMediation() const;

    // Client thread: the visitor operations, each sending onDispatch and
    // making the matching sub-client current.
    void dispatch(ClientHostcheckerDllConfiguration& configuration) override;
    void dispatch(ClientPluginDllConfiguration& configuration) override;
    void dispatch(NoTunnelClientPluginDllConfiguration& configuration) override;

    // Returns when the module at modulePath matches its signature file and
    // the key built into the program; throws EBadSignature otherwise.
    static void verifyDllSignature(const String& modulePath, const String& signaturePath);

    // Public: the settings dialog reads and edits it in place (it guards
    // itself).
    ClientLocalConfiguration m_localConfiguration;

private:
    void main() override;
    // Starts the client thread with the session's transfers allowed again,
    // unless the thread still runs.
    void startRun();
    // One mediation exchange and the run of its sub-client; throws on failure.
    void session();
    // Makes the sub-client current, deleting the one it replaces; a null
    // sub-client throws EClientConfiguration after an ERROR line.
    void setSubClient(ISubClient* subClient, const char* type);
    // Runs the current sub-client; deletes it when its run returns.
    void runSubClient();

    gc::Pointer<ClientConfiguration> m_configuration;
    DownloadManager m_downloadManager;
    String m_url;
    IDarudaZudaduNotify& m_notify;
    SubClientFactory& m_subClients;
    // Guards m_url, m_subClient and m_mediation: the main thread stores the
    // URL and calls into the sub-client while the client thread reads the
    // URL and replaces and deletes the sub-client.
    mutable Mutex m_lock;
    ISubClient* m_subClient;
    String m_mediation;
};

}  // namespace z2iveroded
