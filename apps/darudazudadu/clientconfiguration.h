// What the gateway's mediation service answers: the JSON envelope of every
// reply (MediationResponse) and, under its "result", the client
// configuration (ClientConfiguration) whose "type" picks one of three
// load-only records. The client controller visits the record through
// ClientConfigurationDispatcher to choose its sub-client.
//
// Records load from a keyed reader only (IConf); a missing mandatory key
// logs "Missing tag: <key>" and throws EConfMissingKey. A name that becomes
// part of a path is judged as it is read (GatewayName); one that is refused
// fails the run where the path would be made. Nothing here takes a lock: a
// record is loaded and read by one thread at a time.
#pragma once

#include "apps/darudazudadu/downloadManager.h"
#include "apps/darudazudadu/exceptions.h"
#include "libs/base/confhelper.h"
#include "libs/base/gcobject.h"
#include "libs/base/gcpointer.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"
#include "libs/json/JSONWrapper.h"

#include <memory>

namespace z2iveroded {

class ClientHostcheckerDllConfiguration;
class ClientPluginDllConfiguration;
class NoTunnelClientPluginDllConfiguration;

// The visitor of the three configuration records.
class ClientConfigurationDispatcher {
public:
    virtual void dispatch(ClientHostcheckerDllConfiguration& configuration) = 0;
    virtual void dispatch(ClientPluginDllConfiguration& configuration) = 0;
    virtual void dispatch(NoTunnelClientPluginDllConfiguration& configuration) = 0;
    virtual ~ClientConfigurationDispatcher() = default;
};

// A configuration record that the dispatcher can visit.
class ClientConfigurationDispatcherElt : public IConf {
public:
    // Calls the dispatcher's dispatch for this record's own type.
    virtual void accept(ClientConfigurationDispatcher& dispatcher) = 0;
};

// The envelope of a mediation reply: "success" (M), "code" (optional, 0),
// "exception" (optional, empty) and, when success is true, "result" (M),
// which stays in the document for the caller to read.
class MediationResponse : public IConf {
public:
    // Parses and loads the reply text (up to its first NUL byte). A text
    // that is not JSON (or nests deeper than the JSON reader allows), a
    // missing or unreadable "success", or a missing "result" when success is
    // true throws EMediationResponse.
    explicit MediationResponse(const String& text);
    MediationResponse(const MediationResponse&) = delete;
    MediationResponse& operator=(const MediationResponse&) = delete;

    void keywrite(IKeyReader& reader) override;
    // The document's keyed reader; "result" is read through it.
    IKeyReader& getReader() const;

    bool m_success;
    unsigned int m_code;
    String m_exception;

private:
    std::unique_ptr<json::JSONWrapperFromString> m_document;
};

// A module archive entry: the download keys, then "pattern" (M: the
// module's file name in the archive, judged as it is read) and "version"
// (M).
class Dll : public DownloadManager::DownloadConfig {
public:
    void keywrite(IKeyReader& reader) override;

    GatewayName m_pattern;
    String m_version;
};

// The module archives per platform, each optional: "win32", "win64",
// "mac", "linux64". Only "mac" is used.
class Dlls : public IConf {
public:
    void keywrite(IKeyReader& reader) override;

    Dll m_win32;
    Dll m_win64;
    Dll m_mac;
    Dll m_linux64;
};

// The user's certificate file "cert" (M) and the CA file "ca" (M).
class Certificates : public IConf {
public:
    void keywrite(IKeyReader& reader) override;

    DownloadManager::DownloadConfig m_cert;
    DownloadManager::DownloadConfig m_ca;
};

// Type "plugindll": the tunnel plug-in. "orgname" names the folder of the
// certificates: judged as it is read.
class ClientPluginDllConfiguration : public ClientConfigurationDispatcherElt {
public:
    void keywrite(IKeyReader& reader) override;
    void accept(ClientConfigurationDispatcher& dispatcher) override { dispatcher.dispatch(*this); }

    GatewayName m_orgname;
    String m_server;
    String m_certPassword;
    String m_login;
    String m_ticket;
    Certificates m_certificates;
    Dlls m_pluginDlls;
    String m_clientId;
    String m_sessionId;
    // Items under "element", in order; empty when the key is absent.
    List<String> m_sslServerCertNames;
};

// Type "hostchecker".
class ClientHostcheckerDllConfiguration : public ClientConfigurationDispatcherElt {
public:
    ClientHostcheckerDllConfiguration() : m_hostcheckingTimer(0) {}

    void keywrite(IKeyReader& reader) override;
    void accept(ClientConfigurationDispatcher& dispatcher) override { dispatcher.dispatch(*this); }

    Dlls m_hostcheckerDlls;
    String m_hostcheckingRequest;
    // Seconds between two evaluations.
    unsigned int m_hostcheckingTimer;
    String m_responseUrl;
    String m_hostname;
    String m_language;
};

// Type "plugindllnotunnel".
class NoTunnelClientPluginDllConfiguration : public ClientConfigurationDispatcherElt {
public:
    NoTunnelClientPluginDllConfiguration() : m_safeType(0) {}

    void keywrite(IKeyReader& reader) override;
    void accept(ClientConfigurationDispatcher& dispatcher) override { dispatcher.dispatch(*this); }

    String m_orgname;
    Dlls m_pluginDlls;
    String m_clientId;
    String m_service;
    int m_safeType;
};

// The configuration of one run: its "type" and the record it chose, owned.
class ClientConfiguration : public gc::ObjectDelete {
public:
    // Reads "type" (M) and the record of that type from the reader of a
    // "result" object; the only reference to the new configuration. An
    // unknown type (compared byte for byte) logs "Unknown configuration
    // type: " and the type (escaped by the log), and throws
    // EClientConfiguration; missing keys throw
    // EConfMissingKey.
    static gc::Pointer<ClientConfiguration> load(IKeyReader& reader);

    const char* getClassName() const override { return "ClientConfiguration"; }

    // The record's accept: exactly one dispatch.
    virtual void accept(ClientConfigurationDispatcher& dispatcher);

    const String& getType() const { return m_type; }

private:
    ClientConfiguration(const String& type, std::unique_ptr<ClientConfigurationDispatcherElt> record);

    String m_type;
    std::unique_ptr<ClientConfigurationDispatcherElt> m_record;
};

}  // namespace z2iveroded
