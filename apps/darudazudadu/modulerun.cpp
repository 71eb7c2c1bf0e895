/*
 * Runs the steps in a fixed order and looks at the stop between them, so each step may assume that
 * the ones before it finished. ModuleInstall guards the files on disk while the module wrapper
 * lives in a local, and both end with the run.
 */
#include "apps/darudazudadu/modulerun.h"

#include "apps/darudazudadu/hostcheckerdllinstance.h"
#include "apps/darudazudadu/store/moduleinstall.h"
#include "apps/darudazudadu/plugindllinstance.h"

namespace z2iveroded {
namespace detail {

ModuleRun::ModuleRun(const char* logClass, const char* folder, const char* digestPrefix, bool download)
    : m_files(logClass, folder, digestPrefix, download)
{
}

template <class Module>
void ModuleRun::run(const StopToken& runStop, CurlSession& session, DownloadManager& downloads, const Dll& entry,
                    ModuleSteps<Module>& steps)
{
    // Held in a named local so that the link to the run's stop lasts until this function returns.
    const StopCallback followRun = m_stop.follow(runStop);
    const StopToken stop = m_stop.token();
    if (stop.stopped()) {
        return;
    }
    steps.fetching();
    ModuleInstall install(m_files, entry);
    install.fetch(downloads, stop);
    if (stop.stopped()) {
        return;
    }
    steps.fetchBeside(stop);
    if (stop.stopped()) {
        return;
    }
    // The module's folder stays held until the run has let go of the module.
    // A wait for another client's install shows as the fetch does.
    const String path = install.checkedPath(stop, [&steps] { steps.fetching(); });
    if (path.empty()) {
        return;
    }
    const std::unique_ptr<Module> module = steps.load(path);
    // Reported before the stop is looked at, so that a stop arriving during the load does not
    // discard the fetched module.
    install.loaded();
    if (stop.stopped()) {
        return;
    }
    steps.use(*module, session, stop);
}

// The template's body is in this source file, so a further module type needs its own instantiation
// here to link.
template void ModuleRun::run(const StopToken&, CurlSession&, DownloadManager&, const Dll&,
                             ModuleSteps<PluginDllInstance>&);
template void ModuleRun::run(const StopToken&, CurlSession&, DownloadManager&, const Dll&,
                             ModuleSteps<HostCheckerDllInstance>&);

}  // namespace detail
}  // namespace z2iveroded
