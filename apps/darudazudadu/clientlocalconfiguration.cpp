#include "apps/darudazudadu/clientlocalconfiguration.h"

#include "libs/base/confhelper.h"
#include "libs/base/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/regularfile.h"
#include "libs/base/synchronize.h"
#include "libs/base/systemerror.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/parserreader.h"
#include "libs/xml/xmlparser.h"

#include <unistd.h>

#include <cerrno>

namespace z2iveroded {

namespace {

// How many names beside the file a copy may take before keeping fails.
constexpr int keepNames = 100;

// A second name for the bytes of the file at path, beside it: path +
// ".unreadable", or + ".unreadable.<n>" when that is taken. A link where
// the file system has them (the very bytes, nothing copied), else a copy.
// Empty, errno saying why, when neither can be made.
String keepBeside(const String& path)
{
    for (int attempt = 1; attempt <= keepNames; ++attempt) {
        const String kept = path + ".unreadable" + (attempt == 1 ? String() : "." + toString(attempt));
        if (::link(path.str(), kept.str()) == 0) {
            return kept;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK) {
            return String();
        }
        try {
            const String bytes = File::readAllFile(path);
            const Placement placed = placeFile(kept, bytes.array(), bytes.length());
            errno = placed.error;
            return placed.error == 0 ? kept : String();
        } catch (const EFile& e) {
            errno = e.getErrorCode() != 0 ? e.getErrorCode() : EIO;
            return String();
        }
    }
    errno = EEXIST;
    return String();
}

}  // namespace

void ProtectedCredentials::write(IKeyReader& reader)
{
    String login;
    String password;
    String domain = m_credentials.getDomain();
    ConfReadHelper::readKey(reader, "login", login, 1);
    ConfReadHelper::readKey(reader, "password", password, 1);
    ConfReadHelper::readKey(reader, "domain", domain, 0);
    m_credentials = Credentials(login, password, domain);
}

void ProtectedCredentials::read(IKeyWriter& writer) const
{
    writer["login"].write(m_credentials.getLogin());
    writer["password"].write(m_credentials.getPassword());
    writer["domain"].write(m_credentials.getDomain());
}

void ProtectedCredentials::write(IReader& reader)
{
    m_credentials.write(reader);
}

void ProtectedCredentials::read(IWriter& writer) const
{
    m_credentials.read(writer);
}

ClientLocalConfiguration::ClientLocalConfiguration() = default;

void ClientLocalConfiguration::readFromFile(const String& path)
{
    // A save killed before its rename left a whole copy of the settings
    // (the proxy password with them): it goes now, not at a save that the
    // user may never make.
    removeKilledSaves(path);
    try {
        xml::ParserReader document(path);
        write(document["darudazudadu"]);
        return;
    } catch (const xml::EParserReader&) {
        log(LOG_ERROR, "ClientLocalConfiguration", "readFromFile",
            String("Can not read local configuration from ") + path);
    } catch (const EConfMissingKey&) {
        rememberUnread(path);
        throw;
    }
    rememberUnread(path);
}

void ClientLocalConfiguration::rememberUnread(const String& path)
{
    if (regularFileKind(path, Links::Refuse, Owner::User) == FileKind::Regular) {
        TSynchronize<Mutex> guard(m_mutex);
        m_unread = path.clone();
    }
}

void ClientLocalConfiguration::save(const String& path) const
{
    keepUnread(path);
    xml::Parser::write(path, "darudazudadu", *this);
}

void ClientLocalConfiguration::keepUnread(const String& path) const
{
    TSynchronize<Mutex> guard(m_mutex);
    if (m_unread.empty() || m_unread != path) {
        return;
    }
    const String kept = keepBeside(path);
    if (kept.empty()) {
        const int error = errno;
        logSystemError("ClientLocalConfiguration", "save",
                       String("Cannot keep the unreadable local configuration ") + path, error);
        throw EFile(error, "EFile", __FILE__, __LINE__);
    }
    log(LOG_ERROR, "ClientLocalConfiguration", "save", String("Kept the unreadable local configuration as ") + kept);
    m_unread = String();
}

ClientLocalConfiguration::Settings ClientLocalConfiguration::snapshot() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings;
}

List<String> ClientLocalConfiguration::getSslCertIgnoreDomains() const
{
    return snapshot().sslCertIgnoreDomains;
}

void ClientLocalConfiguration::setSslCertIgnoreDomains(const List<String>& domains)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.sslCertIgnoreDomains.assign(domains.begin(), domains.end());
}

bool ClientLocalConfiguration::isSslCertIgnored(const String& authority) const
{
    TSynchronize<Mutex> guard(m_mutex);
    for (const String& domain : m_settings.sslCertIgnoreDomains) {
        if (domain == authority) {
            return true;
        }
    }
    return false;
}

ProtectedCredentials ClientLocalConfiguration::getProxyCredentials() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.proxyCredentials;
}

void ClientLocalConfiguration::setProxyCredentials(const ProtectedCredentials& credentials)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.proxyCredentials = credentials;
}

bool ClientLocalConfiguration::getPluginDllDownload() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.pluginDllDownload;
}

void ClientLocalConfiguration::setPluginDllDownload(bool download)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.pluginDllDownload = download;
}

bool ClientLocalConfiguration::getHostCheckerDllDownload() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.hostCheckerDllDownload;
}

void ClientLocalConfiguration::setHostCheckerDllDownload(bool download)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.hostCheckerDllDownload = download;
}

void ClientLocalConfiguration::write(IKeyReader& reader)
{
    // Read into a copy and publish it whole, so that no reader ever sees a
    // half-loaded configuration and a failed load changes nothing.
    Settings settings = snapshot();
    load(reader, settings);
    TSynchronize<Mutex> guard(m_mutex);
    m_settings = settings;
}

void ClientLocalConfiguration::load(IKeyReader& reader, Settings& settings)
{
    ConfReadHelper::readKey(reader, "sslcertignoredomains", settings.sslCertIgnoreDomains, 0);
    if (reader.exists("proxy")) {
        ConfReadHelper::readKey(reader["proxy"], "credentials", settings.proxyCredentials, 0);
    }
    settings.hostCheckerDllDownload = readDownloadFlag(reader, "hostcheckerdll");
    settings.pluginDllDownload = readDownloadFlag(reader, "plugindll");
}

// On unless the element's "download" text is "false" in any case.
bool ClientLocalConfiguration::readDownloadFlag(IKeyReader& reader, const char* element)
{
    if (!reader.exists(element)) {
        return true;
    }
    String text;
    if (!ConfReadHelper::readKey(reader[element], "download", text, 0)) {
        return true;
    }
    return !text.equalsNoCase2("false");
}

void ClientLocalConfiguration::read(IKeyWriter& writer) const
{
    const Settings settings = snapshot();
    writer["sslcertignoredomains"].write(settings.sslCertIgnoreDomains);
    writer["proxy"]["credentials"].write(settings.proxyCredentials);
    writer["hostcheckerdll"]["download"].write(String(settings.hostCheckerDllDownload ? "true" : "false"));
    writer["plugindll"]["download"].write(String(settings.pluginDllDownload ? "true" : "false"));
}

void ClientLocalConfiguration::write(IReader&)
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

void ClientLocalConfiguration::read(IWriter&) const
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

}  // namespace z2iveroded
