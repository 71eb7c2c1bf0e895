// How to reach the network: a proxy kind (SOCKS4, SOCKS5, HTTP CONNECT or
// none), the proxy's address ("host:port") and the Credentials to
// authenticate with. Names its kind in two vocabularies and stores itself
// positionally (kind as 16 bits, address, credentials) or under the keys
// "type", "address" and a nested "credentials" block.
#pragma once

#include "libs/base/net/credentials.h"
#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

class ProxyIO;

class Proxy : public ISerialize {
public:
    // Held as a 32-bit integer: loading may bring any value.
    enum Type : int {
        SOCKS4 = 0,
        SOCKS5 = 1,
        HTTP = 2,
        NONE = 3,
    };

    // Kind NONE, no address, empty credentials.
    Proxy() : m_credentials(), m_type(NONE), m_address() {}
    Proxy(Type type, const String& address) : m_credentials(), m_type(type), m_address(address) {}
    Proxy(Type type, const char* address) : Proxy(type, String(address)) {}
    Proxy(const Proxy&) = default;
    Proxy& operator=(const Proxy&) = default;
    ~Proxy() override = default;

    Type getType() const { return m_type; }
    void setType(Type type) { m_type = type; }
    String getHost() const { return m_address; }
    void setHost(const String& address) { m_address = address; }
    void setHost(const char* address) { m_address = String(address); }
    Credentials& getCredentials() { return m_credentials; }
    const Credentials& getCredentials() const { return m_credentials; }

    // "socks4", "socks5", "https", or "no" for NONE and unknown kinds.
    String getTypeString() const;
    // The stored name: as getTypeString but "none" for NONE and empty for
    // unknown kinds.
    String computeType() const;
    // Sets the kind from a stored name ("socks4", "socks5", "connect",
    // "https", "http", "no-proxy", "no", "none"; case-sensitive); any other
    // text keeps the kind.
    void computeType(const String& text);

    bool operator!=(const Proxy& other) const;

    // A new connector for this setting, which the caller owns (hold it in
    // a gc::Pointer<IO>), with the address and credentials copied in: a
    // NoProxyIO when the address is empty or the kind is NONE or unknown,
    // else a Socks4IO, Socks5IO or HttpConnectIO. Attach the transport with
    // setNext, then connect.
    ProxyIO* create() const;

    // Keyed loading: a block without "type" loads kind NONE; "login",
    // "domain" and "password" may also stand directly in the block, and a
    // "credentials" block wins over them. Each key is read on its own: a
    // failing one is traced and skipped.
    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    Credentials m_credentials;
    Type m_type;
    String m_address;
};

}  // namespace z2iveroded
