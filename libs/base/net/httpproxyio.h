// The connector for HTTP proxies that tunnel a TCP connection on request:
// it sends the request its subclass writes, reads the proxy's reply and,
// when the proxy asks for authentication, answers with NTLM, Digest or
// Basic (the first the proxy offers of those allowed) until the proxy
// answers 200. Each scheme gets at most two attempts, the second on a new
// TCP connection; there is no fall-back to a weaker scheme and redirections
// are not followed. HttpConnectIO supplies the CONNECT request.
#pragma once

#include "libs/base/net/proxyio.h"

namespace z2iveroded {

class NTLM;

class HttpProxyIO : public ProxyIO {
public:
    HttpProxyIO() = default;

    // The whole exchange; returns when the tunnel is open. ms bounds each
    // TCP connection to the proxy and each reply, header and body, whole.
    // The first connection and wait release the caller's lock; the rest
    // run without. EHttpProxyIO for a reply that does not come whole
    // within ms, a reply header without its blank line within 1 MiB, a
    // reply without a blank, a status the step does not accept, no allowed
    // scheme offered, an NTLM first leg without a usable challenge, and an
    // announced body above 1 MiB. IOException (its class
    // not kept) when a TCP connection to the proxy fails, after
    // onConnectionFailed. ENTLM and EDigestAuth leave at once, without a
    // second attempt.
    void connect(const Address& target, unsigned int ms, IMutex& lock, const String& text) override;

    // 0 no authentication was needed, 1 Basic, 2 Digest, 3 NTLM.
    int getType() const { return m_type; }
    // The last Basic or Digest authorization value sent.
    String getAuthenticate() const { return m_authenticate; }

    // Process-wide switches (all true at start), plain statics without a
    // lock: set them before connectors run.
    static void enableBasic(bool on) { ms_basic = on; }
    static void enableDigest(bool on) { ms_digest = on; }
    static void enableNtlm(bool on) { ms_ntlm = on; }
    static bool basicEnabled() { return ms_basic; }
    static bool digestEnabled() { return ms_digest; }
    static bool ntlmEnabled() { return ms_ntlm; }

    // The request line and fixed headers for the target text, each ended by
    // CR LF, without the empty line.
    virtual String getHeader(const String& target) = 0;
    // The request method, as the Digest response takes it.
    virtual String getMethod() = 0;

private:
    void connection(const Address& target, unsigned int ms, IMutex& lock, const String& text);
    void parseHeader(const Address& target, unsigned int ms, const String& reply);
    void basic(const Address& target, unsigned int ms);
    void digest(const String& challenge, const Address& target, unsigned int ms);
    void ntlm(const Address& target, unsigned int ms);
    void ntlm(NTLM& ntlm, const String& challenge, const Address& target, unsigned int ms);
    void basicConnection(const Address& target, unsigned int ms);
    void digestConnection(const String& challenge, const Address& target, unsigned int ms);
    void ntlmConnection(const Address& target, unsigned int ms);

    // A new TCP connection to the proxy for the second attempt.
    void reconnect(const Address& target, unsigned int ms, const char* scheme);
    // Waits for the reply (with waitLock), reads its header, logs it, and
    // discards its body; returns the status. attempt names the scheme's
    // step for its own log line, or is null for the plain request.
    int readReply(unsigned int ms, IMutex& waitLock, const char* attempt, String& reply);
    void removeContent(const String& reply);
    // Sends a request carrying a Proxy-authorization value.
    void writeAuthorized(const Address& target, const String& value);
    // Closes before a second attempt; a failure to close does not matter.
    void closeQuietly();

    int m_type = 0;
    String m_authenticate;

    static bool ms_basic;
    static bool ms_digest;
    static bool ms_ntlm;
};

}  // namespace z2iveroded
