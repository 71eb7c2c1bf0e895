/*
 * Carries one module from configuration to running tunnel. run() hands this object to m_run as the
 * set of steps. The certificate step leaves its judged names in m_certificates, load() builds the
 * module wrapper, and use() turns those names into settings, starts the module and polls it. Each
 * polled batch goes through processPluginStatus, which notifies the sink and may call stop(), and
 * that ends the polling loop. The close count and the status flag live in the object, so they
 * carry over from batch to batch.
 */
#include "apps/darudazudadu/plugindllclient.h"

#include "apps/darudazudadu/startedmodule.h"
#include "apps/darudazudadu/store/storenames.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/caughtexception.h"
#include "libs/base/exceptions.h"
#include "libs/base/log.h"
#include "libs/base/thread.h"
#include "libs/json/JSONWrapper.h"

#include <cstdint>

namespace z2iveroded {

namespace {

// This is also the unit in which close requests are timed. A longer period lowers the number of
// requests needed: at 1000 ms, three would reach closeAfterMs.
const std::uint64_t pollPeriodMs = 500;
// Counted close requests end the run once they span this long.
const std::uint64_t closeAfterMs = 3000;

const int statusEntry = 5;
const int closeRequest = 8;

}  // namespace

DarudaZudaduPluginDll::DarudaZudaduPluginDll(DarudaZudadu& controller, IDarudaZudaduNotify& notify,
                                             ClientPluginDllConfiguration& configuration,
                                             DownloadManager& downloads, bool download)
    : m_controller(controller),
      m_notify(notify),
      m_configuration(configuration),
      m_downloads(downloads),
      m_run("DarudaZudaduPluginDll", "Plugin", detail::pluginDigestPrefix, download)
{
}

String DarudaZudaduPluginDll::getCertDir() const
{
    const PlainName& organisation = m_configuration.m_orgname.require("DarudaZudaduPluginDll", "getDllPath");
    return getPluginDir() + "/" + detail::certificateFolder + "/" + organisation.text();
}

void DarudaZudaduPluginDll::run(CurlSession& session, const StopToken& runStop)
{
    m_run.run(runStop, session, m_downloads, m_configuration.m_pluginDlls.m_mac, *this);
}

void DarudaZudaduPluginDll::fetching()
{
    m_notify.onStatus(ClientStatus::DownloadingComponents);
}

void DarudaZudaduPluginDll::fetchBeside(const StopToken& stop)
{
    // Must come before the dereference below: getCertDir() throws when the organisation is not a
    // plain name, so plain() is known to hold a value afterwards.
    const String directory = getCertDir();
    const PlainName& organisation = *m_configuration.m_orgname.plain();
    const PlainName ca = fetchCertificate(m_configuration.m_certificates.m_ca, directory, stop);
    // Reached only when both names were accepted. If either fetch throws, m_certificates stays
    // empty.
    m_certificates.emplace(
        CertificateFiles{organisation, directory, ca,
                         fetchCertificate(m_configuration.m_certificates.m_cert, directory, stop)});
}

PlainName DarudaZudaduPluginDll::fetchCertificate(const DownloadManager::DownloadConfig& file,
                                                  const String& directory, const StopToken& stop) const
{
    // The user's own files: whole on the disk before they replace the old.
    m_downloads.fetchFromConfig(file, directory, stop, DownloadManager::Durability::Synced);
    // A download that failed leaves the module to find the file missing;
    // a refused name (the fetch's ERROR line names it) never reaches it.
    if (!file.m_filename.plain()) {
        throw EClientConfiguration("EClientConfiguration", __FILE__, __LINE__);
    }
    return *file.m_filename.plain();
}

std::unique_ptr<PluginDllInstance> DarudaZudaduPluginDll::load(const String& path)
{
    auto module =
        std::make_unique<PluginDllInstance>(path, m_configuration.m_pluginDlls.m_mac.m_version, getPluginDir() + "/");
    log(LOG_TRACE, "DarudaZudaduPluginDll", "loadDll", "Module loaded");
    return module;
}

void DarudaZudaduPluginDll::use(PluginDllInstance& module, CurlSession&, const StopToken& stop)
{
    // Only the credentials are filled in. Type and host keep the values a new Proxy has.
    Proxy proxy;
    proxy.getCredentials() = m_controller.m_localConfiguration.getProxyCredentials();
    // A null reference in the first proxy call is held back: the module
    // gets the line once more after it has started.
    bool proxyAgain = false;
    try {
        // The module has not been started yet, so an exception other than NullException leaves the
        // run here with no module stop to make.
        module.setProxy(true, proxy);
    } catch (const NullException&) {
        proxyAgain = true;
    }
    // Starts the module, and from here on every way out has to stop it. value() throws
    // std::bad_optional_access if the certificate step has not filled m_certificates.
    detail::StartedModule<PluginDllInstance> started("DarudaZudaduPluginDll", module,
                                                     settings(m_certificates.value()));
    if (proxyAgain) {
        module.setProxy(true, proxy);
    }
    // The batch is read before the wait, so one is taken even if a stop is already pending. A
    // stop() made while a batch is processed is noticed by the waitFor that follows.
    do {
        processPluginStatus(module.getErrors());
    } while (!stop.waitFor(pollPeriodMs));
    // The explicit call lets a failing module stop fail the run on the normal path.
    started.stop();
}

PluginDllInstance::Settings DarudaZudaduPluginDll::settings(const CertificateFiles& certificates) const
{
    PluginDllInstance::Settings settings;
    settings.login = m_configuration.m_login;
    settings.organization = certificates.organisation.text();
    settings.hostname = m_controller.getMediation();
    settings.server = m_configuration.m_server;
    settings.suffix = m_configuration.m_clientId;
    settings.ticket = m_configuration.m_ticket;
    settings.sessionId = m_configuration.m_sessionId;
    // getCertDir() returns no trailing slash, so one is added here, as load() does for the plug-in
    // directory. For the organisation "org1" the text ends in "/PKIs/org1/".
    settings.certDirectory = certificates.directory + "/";
    settings.certFileName = certificates.cert.text();
    settings.caFileName = certificates.ca.text();
    settings.certPassword = m_configuration.m_certPassword;
    settings.serverCertificateNames = m_configuration.m_sslServerCertNames;
    settings.delegate = &DownloadManager::StaticDownloadWrapper::downloadFileTo;
    return settings;
}

// A batch, as the module writes it:
//   [{"code": "5", "status": "<VPN status text>"},
//    {"code": "8", "reason": "3"}]
// "code" and "reason" are read as texts (numbers as their decimal text) and
// converted up to their first non-digit.
void DarudaZudaduPluginDll::processPluginStatus(const String& batch)
{
    try {
        const json::JSONWrapperFromString document(batch);
        bool statusSeen = false;
        bool closeSeen = false;
        // Codes other than 5 and 8 are skipped. If an entry throws, the notifications and counts
        // made before it stand, while the two checks after the loop are not reached.
        for (json::JSONWrapper& entry : document) {
            const int code = toInt32(entry["code"].asString(), 10);
            if (code == statusEntry) {
                m_notify.onVpnStatus(entry["status"].asString());
                m_vpnStatusSeen = true;
                statusSeen = true;
            } else if (code == closeRequest) {
                closeSeen = true;
                countCloseRequest(toUint32(entry["reason"].asString(), 10));
            }
        }
        // The requests must come in consecutive batches: after five counted ones, a batch without
        // any sets the count back to zero and six more are needed.
        if (!closeSeen && m_closeRequests != 0) {
            m_closeRequests = 0;
            log(LOG_TRACE, "DarudaZudaduPluginDll", "processPluginStatus", "closeRequest canceled");
        }
        // m_vpnStatusSeen is never cleared, so every later batch without a status entry sends the
        // null status again, not just the first.
        if (!statusSeen && m_vpnStatusSeen) {
            m_notify.onVpnStatus(String::null);
        }
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
    } catch (...) {
        // A forced stop of the thread also arrives in catch (...). It has to keep unwinding, so it
        // is rethrown instead of being logged like other exceptions.
        if (catchingForcedStop()) {
            throw;
        }
        log(LOG_ERROR, "DarudaZudaduPluginDll", "processPluginStatus", "unhandled exception");
        logCaughtException("DarudaZudaduPluginDll", "processPluginStatus");
    }
}

void DarudaZudaduPluginDll::countCloseRequest(unsigned int reason)
{
    if (reason == 1 || reason == 2 || reason == 4) {
        stop();
        return;
    }
    ++m_closeRequests;
    // No clock is read; the count stands for time. Five requests give 2500 ms and go on, the sixth
    // gives 3000 ms and stops the run.
    if (m_closeRequests * pollPeriodMs >= closeAfterMs) {
        stop();
    }
}

}  // namespace z2iveroded
