// A name from the gateway that becomes one component of a path (a file or
// folder name joined to a folder of the client's: an archive, a
// certificate, a module, an organisation's folder), judged once, as the
// configuration is read. Only a plain name (DownloadManager::isPlainFileName:
// it stays inside the folder it is joined to and is none of the store's own
// names) becomes a PlainName, and only a PlainName is joined to a path: a
// refused name never reaches the disk, nor a module. The name as the
// gateway gave it stays for the log line that refuses it.
#pragma once

#include "libs/base/string.h"

#include <optional>

namespace z2iveroded {

class IKeyReader;

class GatewayName;

// A name judged plain.
class PlainName {
public:
    const String& text() const { return m_text; }

private:
    friend class GatewayName;
    explicit PlainName(const String& text) : m_text(text) {}

    String m_text;
};

class GatewayName {
public:
    // No name: refused.
    GatewayName() = default;
    // The name as the gateway gave it, judged here.
    GatewayName(const String& text);
    GatewayName(const char* text);
    // The mandatory key's text, judged (ConfReadHelper::readKey: a missing
    // key throws EConfMissingKey).
    static GatewayName readKey(IKeyReader& reader, const char* key);

    // As the gateway gave it: for the log line that names it.
    const String& text() const { return m_text; }
    // The name when it is plain; none otherwise.
    const std::optional<PlainName>& plain() const { return m_plain; }
    // The plain name; otherwise refuseGatewayName.
    const PlainName& require(const char* logClass, const char* method) const;

private:
    String m_text;
    std::optional<PlainName> m_plain;
};

// The ERROR line (logClass, method) "Refusing name '<name>' from the
// gateway", then EClientConfiguration.
[[noreturn]] void refuseGatewayName(const char* logClass, const char* method, const String& name);

}  // namespace z2iveroded
