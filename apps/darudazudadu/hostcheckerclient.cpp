/*
 * Repeats one exchange with the gateway: the module evaluates a request text and the answer is
 * posted as a form field. ModuleRun sets the order and calls back into fetching, load and use, and
 * use puts the module's start and stop around the cycles. Each post is reduced to a Post value,
 * which checkUntilTheEnd turns into another cycle or an end; its bool only decides whether a stop
 * is logged.
 */
#include "apps/darudazudadu/hostcheckerclient.h"

#include "apps/darudazudadu/startedmodule.h"
#include "apps/darudazudadu/store/storenames.h"
#include "libs/base/log.h"
#include "libs/http/uri.h"

void ResponseHostcheckerResult::keywrite(z2iveroded::IKeyReader& reader)
{
    using z2iveroded::ConfReadHelper;
    // A reply without a readable flag must end the checking, so the field is set to false here
    // whatever it held before.
    if (!ConfReadHelper::readKey(reader, "continue", m_continue, 0)) {
        m_continue = false;
    }
    ConfReadHelper::readKey(reader, "info", m_info, 0);
}

namespace z2iveroded {

DarudaZudaduHostchecker::DarudaZudaduHostchecker(DarudaZudadu&, IDarudaZudaduNotify& notify,
                                                 ClientHostcheckerDllConfiguration& configuration,
                                                 DownloadManager& downloads, bool download)
    : m_notify(notify),
      m_configuration(configuration),
      m_downloads(downloads),
      m_run("DarudaZudaduHostchecker", "hostchecker", detail::hostCheckerDigestPrefix, download)
{
}

std::uint64_t DarudaZudaduHostchecker::periodMs(unsigned int seconds)
{
    // Zero becomes one second, so that the cycles never follow each other without a pause. The
    // widening comes before the multiplication: 4294968 seconds give 4294968000 ms, which would
    // wrap in 32 bits.
    return seconds == 0 ? 1000 : std::uint64_t{seconds} * 1000;
}

void DarudaZudaduHostchecker::run(CurlSession& session, const StopToken& runStop)
{
    m_run.run(runStop, session, m_downloads, m_configuration.m_hostcheckerDlls.m_mac, *this);
}

void DarudaZudaduHostchecker::fetching()
{
    m_notify.onStatus(ClientStatus::DownloadingComponents);
}

std::unique_ptr<HostCheckerDllInstance> DarudaZudaduHostchecker::load(const String& path)
{
    return std::make_unique<HostCheckerDllInstance>(path);
}

void DarudaZudaduHostchecker::use(HostCheckerDllInstance& module, CurlSession& session, const StopToken& stop)
{
    detail::StartedModule<HostCheckerDllInstance> started("DarudaZudaduHostchecker", module,
                                                          getHostcheckerDir() + "/", m_configuration.m_hostname,
                                                          m_configuration.m_language);
    // A stop may arrive while the module initialises; the status is then skipped, and the loop
    // below ends before its first evaluation.
    if (!stop.stopped()) {
        m_notify.onStatus(ClientStatus::HostChecking);
    }
    if (checkUntilTheEnd(module, session, stop)) {
        log(LOG_TRACE, "DarudaZudaduHostchecker", "run", "Host checking stopped");
    }
    // Closing explicitly lets a close that throws fail the run. When an exception leaves the
    // cycles this line is not reached, and the destructor of started closes the module instead.
    started.stop();
}

bool DarudaZudaduHostchecker::checkUntilTheEnd(HostCheckerDllInstance& module, CurlSession& session,
                                               const StopToken& stop) const
{
    const std::uint64_t period = periodMs(m_configuration.m_hostcheckingTimer);
    while (!stop.stopped()) {
        const String rules = module.getValidRules(m_configuration.m_hostcheckingRequest);
        // Rules evaluated while the run stopped are not posted.
        if (stop.stopped()) {
            break;
        }
        const Post post = sendResponse(session, rules, stop);
        // False keeps the caller from logging a stop that did not happen.
        if (post == Post::Last) {
            return false;
        }
        // waitFor returning true means the stop came during the wait, so both cases end as
        // stopped.
        if (post == Post::Stopped || stop.waitFor(period)) {
            break;
        }
    }
    return true;
}

DarudaZudaduHostchecker::Post DarudaZudaduHostchecker::sendResponse(CurlSession& session, const String& rules,
                                                                    const StopToken& stop) const
{
    Memory reply;
    // The rules are encoded so that an "&" or "=" inside them cannot split the form field.
    if (!session.request(m_configuration.m_responseUrl, reply, "rulesChecked=" + http::Uri::encode(rules), stop)) {
        // The stop cut the post (or came as it failed): the run ends by its
        // stop, which is no failure.
        if (stop.stopped()) {
            return Post::Stopped;
        }
        log(LOG_ERROR, "DarudaZudaduHostchecker", "run", "Error while sending response");
        return Post::Last;
    }
    try {
        const MediationResponse response{String(reply)};
        if (!response.m_success) {
            log(LOG_ERROR, "DarudaZudaduHostchecker", "main", response.m_exception);
            return Post::Last;
        }
        ResponseHostcheckerResult result;
        result.keywrite(response.getReader()["result"]);
        if (!result.m_info.empty()) {
            log(LOG_TRACE, "DarudaZudaduHostchecker", "sendResponse", result.m_info);
        }
        // Only an explicit true in the reply leads to another cycle.
        return result.m_continue ? Post::Again : Post::Last;
    } catch (const EMediationResponse&) {
        log(LOG_ERROR, "DarudaZudaduHostchecker", "run", "Bad response from mediation");
        return Post::Last;
    }
}

}  // namespace z2iveroded
