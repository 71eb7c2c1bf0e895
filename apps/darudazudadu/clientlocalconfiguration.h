// The client's per-user settings: the gateway authorities whose certificate
// is not checked, the proxy credentials handed to the tunnel plug-in, and
// whether the plug-in and host-checker modules are downloaded. They live in
// the XML file "darudazudadu.xml" of the user data directory.
//
// Thread safety: every member is read and replaced under the object's own
// lock, so the client thread (and a module's threads, through the HTTPS
// session) always see a whole value while the settings dialog replaces it
// on the main thread. Getters return copies.
#pragma once

#include "libs/base/mutex.h"
#include "libs/base/net/credentials.h"
#include "libs/base/serialize.h"
#include "libs/base/serializelist.h"
#include "libs/base/string.h"

namespace z2iveroded {

// Credentials held as the configuration file stores them: in plain text,
// keyed "login" and "password" (both mandatory on load) and "domain"
// (optional on load: absent, the domain held so far stays).
class ProtectedCredentials : public ISerialize {
public:
    ProtectedCredentials() = default;
    ProtectedCredentials(const Credentials& credentials) : m_credentials(credentials) {}
    operator Credentials() const { return m_credentials; }

    // Keyed load; a missing "login" or "password" logs "Missing tag: <...>"
    // and throws EConfMissingKey.
    void write(IKeyReader& reader) override;
    // Keyed save of the three texts, an unset domain as an empty one.
    void read(IKeyWriter& writer) const override;
    // Positional forms: login, password, domain.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;

private:
    Credentials m_credentials;
};

class ClientLocalConfiguration : public ISerialize {
public:
    // No exemption, empty credentials, both downloads on.
    ClientLocalConfiguration();
    ClientLocalConfiguration(const ClientLocalConfiguration&) = delete;
    ClientLocalConfiguration& operator=(const ClientLocalConfiguration&) = delete;

    // Loads the file at path, after removing what killed saves of it left
    // beside it (removeKilledSaves: never a running save's, without
    // waiting). A file that is missing, is not XML or has another document
    // element than "darudazudadu" logs ERROR ("ClientLocalConfiguration",
    // "readFromFile") "Can not read local configuration from " + path and
    // changes nothing. A credentials block without "login" or "password"
    // throws EConfMissingKey, also changing nothing. Other exceptions
    // propagate. A file that is there and did not load is remembered for
    // save.
    void readFromFile(const String& path);
    // Writes every setting under the document element "darudazudadu"; the
    // file is replaced whole or not at all. Throws xml::EParser. Before
    // the first save replaces a file that did not load, its bytes are kept
    // beside it, the user's alone (0600): as path + ".unreadable" (or
    // ".unreadable.<n>", the first name that is free, with no end to the
    // numbers), or under the name of a copy that holds the same bytes
    // already; then the ERROR line "Kept the unreadable local configuration
    // as " and that name. The copy is made of the bytes read whole from
    // the file found there. When they cannot be kept, nothing is
    // replaced: the ERROR line "Cannot keep the unreadable local
    // configuration " + path + ": " and the system's reason, then EFile.
    // Once the path leads to no regular file of the user's any more, there
    // is nothing to keep.
    void save(const String& path) const;

    List<String> getSslCertIgnoreDomains() const;
    // Replaces the exemption list; order is kept.
    void setSslCertIgnoreDomains(const List<String>& domains);
    // True when the authority (host, or host ":" port) equals one of the
    // exemptions byte for byte: case and port count.
    bool isSslCertIgnored(const String& authority) const;

    ProtectedCredentials getProxyCredentials() const;
    void setProxyCredentials(const ProtectedCredentials& credentials);

    bool getPluginDllDownload() const;
    void setPluginDllDownload(bool download);
    bool getHostCheckerDllDownload() const;
    void setHostCheckerDllDownload(bool download);

    // Keyed load and save as in the file; a load takes effect whole, once
    // every key has been read.
    void write(IKeyReader& reader) override;
    void read(IKeyWriter& writer) const override;
    // Not supported: ENotImplemented.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;

private:
    // The settings as one value, so that loads and saves work on a copy.
    struct Settings {
        Settings() : sslCertIgnoreDomains("domains") {}
        List<String> sslCertIgnoreDomains;
        ProtectedCredentials proxyCredentials;
        bool pluginDllDownload = true;
        bool hostCheckerDllDownload = true;
    };

    Settings snapshot() const;
    // Remembers the file at path as one that did not load, when it is a
    // regular file of the user's.
    void rememberUnread(const String& path);
    // Keeps the bytes of the file at path when it is the one that did not
    // load and no save has replaced it yet.
    void keepUnread(const String& path) const;
    static void load(IKeyReader& reader, Settings& settings);
    static bool readDownloadFlag(IKeyReader& reader, const char* element);

    mutable Mutex m_mutex;
    Settings m_settings;
    // The file that is there and did not load, until a save keeps its
    // bytes; empty when there is none.
    mutable String m_unread;
};

}  // namespace z2iveroded
