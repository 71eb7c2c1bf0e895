/*
 * Turns the text of a mediation reply into the configuration record that decides what a run does.
 * A MediationResponse parses the text, keeps the parsed document and checks the envelope. When the
 * envelope reports success, the controller passes the reader of its "result" to
 * ClientConfiguration::load, which picks a record by "type" and lets it read its own keys. The
 * controller then calls accept, which leads to the dispatch overload for that record.
 */
#include "apps/darudazudadu/clientconfiguration.h"

#include "libs/base/log.h"
#include "libs/json/JSONReader.h"

namespace z2iveroded {

MediationResponse::MediationResponse(const String& text) : m_success(false), m_code(0)
{
    try {
        // Kept as a member because "result" is read after construction, through getReader.
        m_document.reset(new json::JSONWrapperFromString(text));
        keywrite(m_document->getReader());
    } catch (const json::EJsonError&) {
        // Bad JSON and a missing mandatory key end in the same exception, so a caller sees one
        // kind of failure for an unusable envelope.
        throw EMediationResponse("EMediationResponse", __FILE__, __LINE__);
    } catch (const EConfMissingKey&) {
        throw EMediationResponse("EMediationResponse", __FILE__, __LINE__);
    }
}

void MediationResponse::keywrite(IKeyReader& reader)
{
    // The last argument tells whether the key is mandatory (1) or optional (0), here and in the
    // records below.
    ConfReadHelper::readKey(reader, "success", m_success, 1);
    ConfReadHelper::readKey(reader, "code", m_code, 0);
    ConfReadHelper::readKey(reader, "exception", m_exception, 0);
    if (m_success) {
        // The value is dropped: the call only makes a success without "result" fail here, inside
        // the constructor's try, and not later in the controller. A reply with "success" false
        // needs no "result".
        ConfReadHelper(reader).get("result", 1);
    }
}

IKeyReader& MediationResponse::getReader() const
{
    // The reader belongs to the document, so the reference is good only while this response lives.
    return m_document->getReader();
}

void Dll::keywrite(IKeyReader& reader)
{
    // The download keys and the two below sit side by side in the same JSON object.
    DownloadManager::DownloadConfig::keywrite(reader);
    m_pattern = GatewayName::readKey(reader, "pattern");
    ConfReadHelper::readKey(reader, "version", m_version, 1);
}

void Dlls::keywrite(IKeyReader& reader)
{
    ConfReadHelper::readKey(reader, "win32", m_win32, 0);
    ConfReadHelper::readKey(reader, "win64", m_win64, 0);
    ConfReadHelper::readKey(reader, "mac", m_mac, 0);
    ConfReadHelper::readKey(reader, "linux64", m_linux64, 0);
}

void Certificates::keywrite(IKeyReader& reader)
{
    ConfReadHelper::readKey(reader, "cert", m_cert, 1);
    ConfReadHelper::readKey(reader, "ca", m_ca, 1);
}

void ClientPluginDllConfiguration::keywrite(IKeyReader& reader)
{
    m_orgname = GatewayName::readKey(reader, "orgname");
    ConfReadHelper::readKey(reader, "server", m_server, 1);
    ConfReadHelper::readKey(reader, "certPassword", m_certPassword, 1);
    ConfReadHelper::readKey(reader, "login", m_login, 1);
    ConfReadHelper::readKey(reader, "ticket", m_ticket, 1);
    ConfReadHelper::readKey(reader, "sessionid", m_sessionId, 1);
    ConfReadHelper::readKey(reader, "pluginDlls", m_pluginDlls, 1);
    ConfReadHelper::readKey(reader, "certificates", m_certificates, 1);
    ConfReadHelper::readKey(reader, "clientid", m_clientId, 1);
    ConfReadHelper::readKey(reader, "sslservercertname", m_sslServerCertNames, 0);
}

void ClientHostcheckerDllConfiguration::keywrite(IKeyReader& reader)
{
    ConfReadHelper::readKey(reader, "hostcheckerDlls", m_hostcheckerDlls, 1);
    ConfReadHelper::readKey(reader, "hostcheckingrequest", m_hostcheckingRequest, 1);
    ConfReadHelper::readKey(reader, "responseurl", m_responseUrl, 1);
    ConfReadHelper::readKey(reader, "hostname", m_hostname, 1);
    ConfReadHelper::readKey(reader, "language", m_language, 1);
    ConfReadHelper::readKey(reader, "hostcheckingtimer", m_hostcheckingTimer, 1);
}

void NoTunnelClientPluginDllConfiguration::keywrite(IKeyReader& reader)
{
    ConfReadHelper::readKey(reader, "orgname", m_orgname, 1);
    ConfReadHelper::readKey(reader, "pluginDlls", m_pluginDlls, 1);
    ConfReadHelper::readKey(reader, "service", m_service, 1);
    ConfReadHelper::readKey(reader, "clientid", m_clientId, 1);
    ConfReadHelper::readKey(reader, "safetype", m_safeType, 1);
}

ClientConfiguration::ClientConfiguration(const String& type, std::unique_ptr<ClientConfigurationDispatcherElt> record)
    : m_type(type), m_record(std::move(record))
{
}

gc::Pointer<ClientConfiguration> ClientConfiguration::load(IKeyReader& reader)
{
    String type;
    ConfReadHelper::readKey(reader, "type", type, 1);
    std::unique_ptr<ClientConfigurationDispatcherElt> record;
    // Whole strings are compared, so "plugindllnotunnel" does not match this first test.
    if (type == "plugindll") {
        record.reset(new ClientPluginDllConfiguration);
    } else if (type == "plugindllnotunnel") {
        record.reset(new NoTunnelClientPluginDllConfiguration);
    } else if (type == "hostchecker") {
        record.reset(new ClientHostcheckerDllConfiguration);
    } else {
        log(LOG_ERROR, "ClientConfiguration", "load", String("Unknown configuration type: ") + type);
        throw EClientConfiguration("EClientConfiguration", __FILE__, __LINE__);
    }
    // The record reads from the same object that held "type". If a key is missing, the exception
    // leaves before a configuration exists, and the unique_ptr frees the half-read record.
    record->keywrite(reader);
    return gc::Pointer<ClientConfiguration>(new ClientConfiguration(type, std::move(record)));
}

void ClientConfiguration::accept(ClientConfigurationDispatcher& dispatcher)
{
    // The record is set here, since load is the only maker of configurations and creates one on
    // every path that returns. For "hostchecker" this call ends in
    // dispatch(ClientHostcheckerDllConfiguration&).
    m_record->accept(dispatcher);
}

}  // namespace z2iveroded
