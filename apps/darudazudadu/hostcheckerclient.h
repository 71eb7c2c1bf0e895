// The host-checker sub-client: serves a "hostchecker" configuration. It
// fetches and checks the host-checker module, loads and initialises it, and
// then, cycle after cycle, has the module evaluate the gateway's rule
// request and posts the result to the gateway's response URL, waiting the
// gateway's period between two cycles, until the gateway's reply says not
// to go on, a post fails, or the run is stopped.
#pragma once

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/hostcheckerdllinstance.h"
#include "apps/darudazudadu/modulerun.h"

#include <cstdint>
#include <memory>

// The "result" of the gateway's reply to a post: "continue" (optional
// boolean; missing or unreadable reads as false) and "info" (optional text).
class ResponseHostcheckerResult : public z2iveroded::IConf {
public:
    void keywrite(z2iveroded::IKeyReader& reader) override;

    bool m_continue = false;
    z2iveroded::String m_info;
};

namespace z2iveroded {

class DarudaZudaduHostchecker : public ISubClient, private detail::ModuleSteps<HostCheckerDllInstance> {
public:
    // None of the references is owned; all must outlive the sub-client (the
    // controller is not used). download: the module is fetched (else taken
    // from the host-checker directory).
    DarudaZudaduHostchecker(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                            ClientHostcheckerDllConfiguration& configuration, DownloadManager& downloads,
                            bool download);
    DarudaZudaduHostchecker(const DarudaZudaduHostchecker&) = delete;
    DarudaZudaduHostchecker& operator=(const DarudaZudaduHostchecker&) = delete;

    // Client thread: the whole run (detail::ModuleRun), the posts going
    // through the session and the downloads through the download manager,
    // all with this sub-client's token. Returns after closing the module;
    // the exceptions of fetching, checking and loading, and any exception
    // of a cycle other than a bad reply, propagate (a cycle's once the
    // module is closed). A stop before the module is initialised ends the
    // run at the end of the step in progress, without initialising it; a
    // stop once it is initialised cuts a post in flight (a later one is not
    // sent, nor the rules of an evaluation it came during), ends the wait
    // between two cycles at once, and closes the module without a further
    // cycle (a module call in progress is waited for). Such a stop is no
    // failure: no ERROR line, but the TRACE line "Host checking stopped".
    // Once initialised, the module is closed exactly once; a close that
    // throws is logged (detail::StartedModule) and fails the run unless an
    // exception already does.
    void run(CurlSession& session, const StopToken& stop) override;
    void stop() override { m_run.stop(); }
    void showLogs() override {}

    // Data directory + "/" + "hostchecker".
    const String& getHostcheckerDir() const { return m_run.files().directory(); }
    // The wait between two cycles: the gateway's seconds in milliseconds,
    // one second for 0.
    static std::uint64_t periodMs(unsigned int seconds);

private:
    // The run's steps: the DownloadingComponents status, the load, and the
    // initialisation and cycles.
    void fetching() override;
    std::unique_ptr<HostCheckerDllInstance> load(const String& path) override;
    void use(HostCheckerDllInstance& module, CurlSession& session, const StopToken& stop) override;
    // The cycles of the initialised module: true when the stop ended them,
    // false when a post did (Post::Last).
    bool checkUntilTheEnd(HostCheckerDllInstance& module, CurlSession& session, const StopToken& stop) const;

    // How a post ended: the gateway asks for another cycle; the checking
    // ends (the gateway says so, or, after an ERROR line, the post or its
    // reply failed); the stop cut the post.
    enum class Post { Again, Last, Stopped };
    // Posts the rules and reads the reply. The reply's "info" and
    // "exception" texts are logged escaped (by the log).
    Post sendResponse(CurlSession& session, const String& rules, const StopToken& stop) const;

    IDarudaZudaduNotify& m_notify;
    ClientHostcheckerDllConfiguration& m_configuration;
    DownloadManager& m_downloads;
    detail::ModuleRun m_run;
};

}  // namespace z2iveroded
