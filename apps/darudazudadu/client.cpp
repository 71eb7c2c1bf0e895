#include "apps/darudazudadu/client.h"

#include "apps/darudazudadu/signeddll.h"
#include "apps/darudazudadu/starturl.h"
#include "libs/base/caughtexception.h"
#include "libs/base/console.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/regularfile.h"
#include "libs/base/thread.h"
#include "libs/base/synchronize.h"
#include "libs/http/setcookies.h"
#include "libs/http/uri.h"
#include "libs/openssl/tls_wrapper.h"

#include <unistd.h>

#include <cstring>

namespace z2iveroded {

namespace {

// The connection error of a start URL refused before any request, told as
// libcurl tells a URL that it cannot use.
RequestInfo refusedStartUrl(const EStartUrl& refusal)
{
    RequestInfo info;
    info.m_code = CURLE_URL_MALFORMAT;
    info.m_errorString = global(curl_easy_strerror(CURLE_URL_MALFORMAT));
    info.m_errorBuf = "Start URL refused, " + refusal.getReason();
    return info;
}

}  // namespace

const char* const DarudaZudadu::clientVersion = "8.9.0.33";
const char* const DarudaZudadu::logPath = "/tmp/darudazudadu.log";

DarudaZudadu::DarudaZudadu(IDarudaZudaduNotify& notify) : DarudaZudadu(notify, SubClientFactory::builtIn()) {}

DarudaZudadu::DarudaZudadu(IDarudaZudaduNotify& notify, SubClientFactory& subClients)
    : Thread("darudazudadu", PRIORITY_MIN, true),
      m_downloadManager(m_localConfiguration),
      m_notify(notify),
      m_subClients(subClients),
      m_subClient(nullptr)
{
    if (console) {
        for (LogCategory category : {LOG_TRACE, LOG_ERROR, LOG_ASSERT, LOG_DEBUG}) {
            console->setStream(category, logPath);
        }
    }
    const String directory = makeDataDirectory();
    log(LOG_TRACE, "DarudaZudadu", "main", "Nuvora directory is : " + directory);
    // Unchecked: nothing of the client depends on the working directory.
    static_cast<void>(!::chdir(directory.str()));
    const String path = getLocalConfPath();
    // Told without an open: a FIFO there would hold the start for ever.
    const FileKind kind = regularFileKind(path, Links::Refuse, Owner::User);
    const String refused = refusalText(path, kind);
    if (kind == FileKind::Regular) {
        log(LOG_TRACE, "DarudaZudadu", "DarudaZudadu", "Loading local configuration from " + path);
        // The read removes what killed saves left beside the settings.
        m_localConfiguration.readFromFile(path);
        return;
    }
    // No settings to read (a first save was killed, say): what killed
    // saves left goes all the same.
    removeKilledSaves(path);
    if (!refused.empty()) {
        log(LOG_ERROR, "DarudaZudadu", "DarudaZudadu", refused);
    }
}

String DarudaZudadu::makeDataDirectory()
{
    String directory = "$HOME";
    try {
        directory = File::getUserApplicationDataDirectory();
        File::ensureDirectory(directory);
    } catch (const EFile& e) {
        // Nothing of the run may go anywhere else, the working directory
        // least of all: the run cannot start.
        log(LOG_ERROR, "DarudaZudadu", "DarudaZudadu",
            "Can not create the Nuvora directory " + directory + ": " + std::strerror(e.getErrorCode()));
        throw EDataDirectory(directory, e.getErrorCode(), __FILE__, __LINE__);
    }
    return directory;
}

DarudaZudadu::~DarudaZudadu()
{
    stop();
    Thread::join(static_cast<unsigned long>(-1));
    TSynchronize<Mutex> guard(m_lock);
    delete m_subClient;
    m_subClient = nullptr;
}

String DarudaZudadu::getLangFromArg(const String& url)
{
    return http::Uri::parse(url).getParameter("lang");
}

void DarudaZudadu::run(const String& url)
{
    {
        TSynchronize<Mutex> guard(m_lock);
        if (Thread::isRunning()) {
            return;
        }
        m_url = url.clone();
    }
    startRun();
}

void DarudaZudadu::restart()
{
    stop();
    startRun();
}

void DarudaZudadu::startRun()
{
    // Only the main thread starts runs, so the thread cannot start between
    // the test and the start; a run still going keeps its stop.
    if (Thread::isRunning()) {
        return;
    }
    {
        TSynchronize<Mutex> guard(m_lock);
        m_runStop = StopSource();
    }
    Thread::run(false);
}

StopSource DarudaZudadu::currentRun() const
{
    TSynchronize<Mutex> guard(m_lock);
    return m_runStop;
}

void DarudaZudadu::stop()
{
    // Outside the lock: the stop calls back into what the run registered.
    currentRun().stop();
}

void DarudaZudadu::setTransferLimits(const TransferLimits& limits)
{
    m_downloadManager.getSession().setLimits(limits);
}

void DarudaZudadu::showLogs()
{
    TSynchronize<Mutex> guard(m_lock);
    if (m_subClient != nullptr) {
        m_subClient->showLogs();
    }
}

bool DarudaZudadu::isRunning() const
{
    return Thread::isRunning();
}

bool DarudaZudadu::join()
{
    return Thread::join(static_cast<unsigned long>(-1));
}

bool DarudaZudadu::join(unsigned long ms)
{
    return Thread::join(ms);
}

String DarudaZudadu::getLocalConfPath() const
{
    return File::getUserApplicationDataDirectory() + "/" + "darudazudadu.xml";
}

void DarudaZudadu::saveLocalConfiguration() const
{
    m_localConfiguration.save(getLocalConfPath());
}

String DarudaZudadu::getMediation() const
{
    TSynchronize<Mutex> guard(m_lock);
    return m_mediation.clone();
}

void DarudaZudadu::main()
{
    // Taken before anything of the run starts: a stop that comes before the
    // thread got here is already in it.
    const StopToken stop = currentRun().token();
    try {
        session(stop);
    } catch (const EStartUrl& e) {
        failRun(stop, [this, &e] { m_notify.onConnectError(refusedStartUrl(e)); });
    } catch (const EBadSignature&) {
        failRun(stop, [this] {
            log(LOG_ERROR, "DarudaZudadu", "main", "Bad component signature");
            m_notify.onFatalError(String::null);
        });
    } catch (const Exception& e) {
        failRun(stop, [this, &e] {
            log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
            m_notify.onFatalError(String::null);
        });
    } catch (...) {
        if (catchingForcedStop()) {
            throw;
        }
        failRun(stop, [this] {
            log(LOG_ERROR, "DarudaZudadu", "main", "unhandled exception");
            logCaughtException("DarudaZudadu", "main");
            m_notify.onFatalError(String::null);
        });
    }
}

void DarudaZudadu::finishRun(const StopToken& stop)
{
    if (stop.stopped()) {
        log(LOG_TRACE, "DarudaZudadu", "main", "Run stopped");
    }
    m_notify.onStatus(ClientStatus::Finished);
}

template <class Report>
void DarudaZudadu::failRun(const StopToken& stop, Report report)
{
    // The stop is sticky: once a failure is reported here, a later stop
    // changes nothing of it.
    if (stop.stopped()) {
        finishRun(stop);
    } else {
        report();
    }
}

void DarudaZudadu::session(const StopToken& stop)
{
    log(LOG_TRACE, "DarudaZudadu", "main", "OpenSSL version: " + tls::TLS::getOpensslVersion());
    log(LOG_TRACE, "DarudaZudadu", "main", "Curl version: " + CurlInitializer::getCurlFullVersion());

    String url;
    {
        TSynchronize<Mutex> guard(m_lock);
        url = m_url;
    }
    const StartUrl start = StartUrl::read(url, clientVersion);
    {
        TSynchronize<Mutex> guard(m_lock);
        m_mediation = start.getGateway().clone();
    }

    DarudaZudaduCurlSession& session = m_downloadManager.getSession();
    http::SetCookie cookie;
    cookie.setName("Nuvora-Id");
    cookie.setValue(start.getIdentity());
    cookie.setPath("/");
    cookie.setDomain(start.getHost());
    session.setCookie(cookie);
    session.setUserAgent(String("DarudaZudadu ") + clientVersion + " " + (console ? console->getOsName() : String()));

    m_downloadManager.setGatewayAuthority(start.getGateway());
    const DownloadManager::StaticDownloadWrapper::RunScope delegate(m_downloadManager, stop);

    Memory body;
    RequestInfo info;
    if (!session.request(start.getRequest().getFullUri(), body, info, stop)) {
        failRun(stop, [this, &info] { m_notify.onConnectError(info); });
        return;
    }
    const unsigned int code = info.m_respHeader.getResponseCode();
    if (code != 200) {
        log(LOG_ERROR, "DarudaZudadu", "main", "mediation response is HTTP." + toString(code));
    }
    const MediationResponse response{String(body)};
    if (!response.m_success) {
        failRun(stop, [this, &response] {
            log(LOG_ERROR, "DarudaZudadu", "main", response.m_exception);
            m_notify.onFatalError(String::null);
        });
        return;
    }
    m_configuration = ClientConfiguration::load(response.getReader()["result"]);
    // Before anything that the answer causes, the window's texts among them.
    log(LOG_TRACE, "DarudaZudadu", "main", "Mediation answered: " + m_configuration->getType());
    // A large answer takes seconds to read: a stop in that time ends the run
    // here, before any sub-client exists.
    if (stop.stopped()) {
        finishRun(stop);
        return;
    }
    m_configuration->accept(*this);
    runSubClient(stop);
}

void DarudaZudadu::runSubClient(const StopToken& stop)
{
    ISubClient* subClient;
    {
        TSynchronize<Mutex> guard(m_lock);
        subClient = m_subClient;
    }
    // Only this thread replaces or deletes the sub-client, so it stays
    // alive through its run without the lock. One made after the stop
    // (between the dispatch and here) does not start at all.
    if (!stop.stopped()) {
        subClient->run(m_downloadManager.getSession(), stop);
    }
    {
        TSynchronize<Mutex> guard(m_lock);
        m_subClient = nullptr;
    }
    delete subClient;
    finishRun(stop);
}

void DarudaZudadu::setSubClient(ISubClient* subClient, const char* type)
{
    if (subClient == nullptr) {
        log(LOG_ERROR, "DarudaZudadu", "dispatch", String("No sub-client for the configuration type ") + type);
        throw EClientConfiguration("EClientConfiguration", __FILE__, __LINE__);
    }
    ISubClient* replaced;
    {
        TSynchronize<Mutex> guard(m_lock);
        replaced = m_subClient;
        m_subClient = subClient;
    }
    delete replaced;
}

void DarudaZudadu::dispatch(ClientHostcheckerDllConfiguration& configuration)
{
    m_notify.onDispatch(ClientType::Hostchecker);
    setSubClient(m_subClients.create(*this, m_notify, configuration, m_downloadManager,
                                     m_localConfiguration.getHostCheckerDllDownload()),
                 "hostchecker");
}

void DarudaZudadu::dispatch(ClientPluginDllConfiguration& configuration)
{
    m_notify.onDispatch(ClientType::PluginDll);
    setSubClient(m_subClients.create(*this, m_notify, configuration, m_downloadManager,
                                     m_localConfiguration.getPluginDllDownload()),
                 "plugindll");
}

void DarudaZudadu::dispatch(NoTunnelClientPluginDllConfiguration& configuration)
{
    m_notify.onDispatch(ClientType::PluginDllNoTunnel);
    setSubClient(m_subClients.create(*this, m_notify, configuration, m_downloadManager,
                                     m_localConfiguration.getPluginDllDownload()),
                 "plugindllnotunnel");
}

void DarudaZudadu::verifyDllSignature(const String& modulePath, const String& signaturePath)
{
    z2iveroded::verifyDllSignature(modulePath, signaturePath);
}

}  // namespace z2iveroded
