// One run of a sub-client's module, written once for the three sub-clients:
// the run follows the controller's run stop, fetches the module, checks and
// loads it, and hands it to the sub-client's own part, ending at the first
// step after a stop. The module's wrapper lives for that run only, so that
// nothing of the module is called once the run has returned. A module that
// the sub-client starts is started through StartedModule (startedmodule.h),
// which calls its stop exactly once on every way out after the start.
#pragma once

#include "apps/darudazudadu/clientconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/store/modulefiles.h"
#include "apps/darudazudadu/subclientstop.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"
#include "libs/curl/curlwrapper.h"

#include <memory>

namespace z2iveroded {
namespace detail {

// What a sub-client adds to its module's run (ModuleRun::run). Every step
// runs on the client thread; an exception of a step ends the run with it.
template <class Module>
class ModuleSteps {
public:
    // Before the module's fetch, and again as the run begins to wait for
    // another client's install of its module; nothing by default.
    virtual void fetching() {}
    // After the module's fetch, before its check: what the sub-client
    // fetches beside it, with the sub-client's token; nothing by default.
    virtual void fetchBeside(const StopToken&) {}
    // The module at path, which has passed its signature check, loaded.
    virtual std::unique_ptr<Module> load(const String& path) = 0;
    // The rest of the run with the loaded module, which this call must not
    // keep beyond its return: a module that has a start is started through
    // StartedModule. stop is the sub-client's token.
    virtual void use(Module& module, CurlSession& session, const StopToken& stop) = 0;

protected:
    ~ModuleSteps() = default;
};

// A sub-client's module runs and its stop (ISubClient::stop). Built for
// PluginDllInstance and HostCheckerDllInstance.
class ModuleRun {
public:
    // Where the module is kept: see ModuleFiles.
    ModuleRun(const char* logClass, const char* folder, const char* digestPrefix, bool download);
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;

    const ModuleFiles& files() const { return m_files; }
    // Ends the run as the run's stop would; a stop before the run makes it
    // return at once. Any thread, any moment; returns at once.
    void stop() { m_stop.stop(); }

    // Client thread: one run of the module of entry, within runStop (and
    // this sub-client's stop). Unless stopped: fetching, the module's fetch
    // (detail::ModuleInstall), fetchBeside, the check and load, and use;
    // a stop seen before a step ends the run there, without it. What the run
    // fetched for the module stays only once the module is loaded. The
    // steps' exceptions, and those of the fetch, check and load, propagate.
    template <class Module>
    void run(const StopToken& runStop, CurlSession& session, DownloadManager& downloads, const Dll& entry,
             ModuleSteps<Module>& steps);

private:
    ModuleFiles m_files;
    SubClientStop m_stop;
};

}  // namespace detail
}  // namespace z2iveroded
