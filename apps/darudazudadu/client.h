// The client controller: serves one start URL per run. On its own thread,
// "darudazudadu", it asks the gateway's mediation service what to do, reads
// the client configuration of the reply, hands it to the sub-client that
// the configuration's type names, runs that sub-client to its end and
// reports every step through the notification interface. Each run has a
// stop of its own: whatever the run starts takes the run's token, so a stop
// ends that run at any step and nothing of it goes on into a later run. The
// user interface owns one controller and drives it from the main thread;
// nothing else of the client core is touched from outside. Every text of
// the gateway that the client core logs (the envelope's "exception", names,
// URLs, paths built from them) goes there as it is: the log escapes it
// (libs/base/logline.h), so one log call is one line.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/gcpointer.h"
#include "libs/base/mutex.h"
#include "libs/base/stoptoken.h"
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
    // The whole session on the calling (client) thread, as part of the run
    // whose stop token is given: every transfer, unpacking and wait it
    // starts takes that token (or one that follows it), so that the run's
    // stop ends it at whatever step it is (a wait at once); only a module
    // call in progress is waited for. Returns when the session is
    // over or stopped; throws on failure (a failure after a stop is
    // reported as the stop by the controller).
    virtual void run(CurlSession& session, const StopToken& stop) = 0;
    // Any thread, any moment after construction (a module's close request
    // comes from run() itself): ends this sub-client's run as the run's
    // stop would, and nothing else: the session's other transfers and the
    // run's own token are untouched. A stop before run() makes it return
    // at once. Returns at once.
    virtual void stop() = 0;
    virtual void showLogs() = 0;
    virtual ~ISubClient() = default;
};

class DarudaZudadu;

// The user data directory that the controller could not make, or could not
// place for want of a home folder: the folder ("$HOME" when there is no
// home folder) and, as the error code, the system's reason.
class EDataDirectory : public EFile {
public:
    EDataDirectory(const String& directory, int code, const String& file, int line)
        : EFile(code, "EDataDirectory", file, line), m_directory(directory)
    {
    }
    const String& getDirectory() const { return m_directory; }

private:
    String m_directory;
};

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
    // there is one: a regular file of the user's, never through a link;
    // anything else there (a FIFO, which is never waited on, a folder, a
    // link) is left alone after an ERROR line naming it ("<path> is not a
    // regular file"), and the run starts with the defaults. A data directory that cannot be made throws
    // EDataDirectory after an ERROR line naming it and the reason. Throws
    // ECurl, EFile, and what readFromFile throws (EConfMissingKey for
    // credentials without login or password). The sink and the factory are
    // not owned and must outlive the controller.
    explicit DarudaZudadu(IDarudaZudaduNotify& notify);
    DarudaZudadu(IDarudaZudaduNotify& notify, SubClientFactory& subClients);
    // Stops as stop() does and waits without limit for the client thread to
    // end before anything it uses goes: as soon as the run's transfers are
    // cut, unless a module call that never returns holds it (the user
    // interface bounds its own wait with join(ms) before it gets here).
    ~DarudaZudadu() override;
    DarudaZudadu(const DarudaZudadu&) = delete;
    DarudaZudadu& operator=(const DarudaZudadu&) = delete;

    // The query parameter "lang" of the URL as written; String::null when
    // absent. URI exceptions propagate.
    static String getLangFromArg(const String& url);

    // Main thread. run stores the URL and starts a run on the client thread
    // with a stop of its own, returning once it runs; no effect while the
    // thread still runs. The run judges the URL first (StartUrl): one that
    // cannot be served ends the run with onConnectError after its ERROR
    // line, told as libcurl tells a URL it cannot use (CURLE_URL_MALFORMAT)
    // with "Start URL refused, " and the reason as the detail; nothing is
    // sent. restart stops as stop() does, then starts a new run
    // with the stored URL unless the thread still runs.
    // stop ends the current run, whatever step it is in: before the
    // mediation answer, between it and the sub-client, fetching, unpacking,
    // loading, polling or host-checking. Every transfer, unpacking, delegated
    // download and wait of the run ends (what cannot be cut, a module call
    // or the reading of the mediation answer, is waited for), nothing more
    // of it is sent, and the run ends with onStatus(ClientStatus::Finished)
    // after the TRACE line "Run stopped": never with onFatalError or
    // onConnectError, even when a step fails after the stop. A run that
    // already failed on its own keeps its failure. A later run is not
    // affected. Any thread; returns at once. showLogs returns at once.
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
    // The user data directory, made with its missing parents; throws
    // EDataDirectory after an ERROR line.
    static String makeDataDirectory();
    void main() override;
    // Starts the client thread with a new run's stop, unless it still runs.
    void startRun();
    // The stop of the current (or last) run.
    StopSource currentRun() const;
    // One mediation exchange and the run of its sub-client, within the
    // run's stop; reports the run's end, or throws on failure.
    void session(const StopToken& stop);
    // Makes the sub-client current, deleting the one it replaces; a null
    // sub-client throws EClientConfiguration after an ERROR line.
    void setSubClient(ISubClient* subClient, const char* type);
    // Runs the current sub-client unless the run is stopped; deletes it
    // when its run returns.
    void runSubClient(const StopToken& stop);
    // The run's normal end: onStatus(Finished), after "Run stopped" when
    // the run was stopped.
    void finishRun(const StopToken& stop);
    // The run's failed end: the failure's report (its log lines and
    // notification), unless the run's stop came first: then the end of a
    // stopped run, since the failure is the stop's doing.
    template <class Report>
    void failRun(const StopToken& stop, Report report);

    gc::Pointer<ClientConfiguration> m_configuration;
    DownloadManager m_downloadManager;
    String m_url;
    IDarudaZudaduNotify& m_notify;
    SubClientFactory& m_subClients;
    // Guards m_url, m_subClient, m_mediation and m_runStop: the main thread
    // stores the URL, starts and stops runs and calls into the sub-client
    // while the client thread reads the URL and its run's stop and replaces
    // and deletes the sub-client.
    mutable Mutex m_lock;
    ISubClient* m_subClient;
    String m_mediation;
    // Made anew by each start, so that no run revives a stopped one.
    StopSource m_runStop;
};

}  // namespace z2iveroded
