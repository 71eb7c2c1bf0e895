// The client messages of the NTLM challenge-response exchange as HTTP
// proxy authentication uses it: the fixed type 1 (negotiate) message, the
// reading of the server's type 2 (challenge) message, and the type 3
// (authenticate) message with an NTLMv2 response, an NTLM2 session
// response or NTLMv1 responses. Pure message building: nothing here
// touches a connection. Numbers in the messages are little-endian.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/net/credentials.h"
#include "libs/base/string.h"

namespace z2iveroded {

// The 16-byte MD4 digest of data.
Memory md4(const Memory& data);
// The 16-byte HMAC-MD5 of data under key.
Memory hmacMD5(const Memory& key, const Memory& data);

// A type 2 message as read. Its target information is taken only when its
// security buffer (offset 40) lies wholly inside the message; otherwise
// the message has none.
class NTLMType2Msg {
public:
    // ENTLM for a message of 32 bytes or fewer.
    explicit NTLMType2Msg(const Memory& message);

    unsigned int getFlags() const { return m_flags; }
    // The 8-byte server challenge.
    const String& getChallenge() const { return m_challenge; }
    // Empty when the message carries none.
    const Memory& getTargetInfo() const { return m_targetInfo; }

private:
    unsigned int m_flags;
    String m_challenge;
    Memory m_targetInfo;
};

// One exchange on one thread. The random client nonces and the NTLMv2
// timestamp come from detail::authSources().
class NTLM {
public:
    // The type 2 flag that asks for the NTLM2 session response.
    static const unsigned int NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x80000;

    // Takes the NTLMv2 switch from the process-wide default.
    NTLM();
    NTLM(const NTLM&) = delete;
    NTLM& operator=(const NTLM&) = delete;

    // The process-wide default for new objects (true at start); a plain
    // static without a lock: set it before exchanges run.
    static void setDefaultNtlmV2(bool v2);
    static bool defaultNtlmV2();

    // The type 1 message (40 bytes, whatever the arguments) in Base64, or
    // as bytes.
    String getResponse64(const Credentials& credentials, const String& workstation);
    Memory getResponse(const Credentials& credentials, const String& workstation);
    // Empties the message buffer and builds the type 1 message in it.
    Memory getType1Message();

    // The type 3 message answering a type 2 message given in Base64, or as
    // bytes. ENTLM for a type 2 message of 32 bytes or fewer, for a field
    // too long for its 16-bit length, and when no random bytes can be had.
    // The workstation is the caller's text (the HTTP connector passes the
    // target's host).
    String getResponse64(const String& challenge64, const Credentials& credentials, const String& workstation);
    Memory getResponse(const String& challenge, const Credentials& credentials, const String& workstation);
    Memory getType3Message(const String& challenge, const Credentials& credentials, const String& workstation);

    // UTF-8 to UTF-16LE; empty, after an ERROR line, when text is not UTF-8.
    Memory utf16String(const String& text);
    // The 16-byte proof followed by the blob (timestamp, client nonce,
    // target information).
    Memory getNTLMv2Response(const Credentials& credentials, const Memory& clientNonce,
                             const String& serverChallenge, const Memory& targetInfo);
    // 48 bytes: the 24-byte LM response (client nonce and zeros), then the
    // 24-byte NTLM2 session response.
    Memory getNTLMv1Extended(const String& password, const String& serverChallenge);
    // The 24-byte NTLMv1 responses.
    Memory getLMResponse(const String& password, const String& challenge);
    Memory getNTLMResponse(const String& password, const String& challenge);
    // The 16-byte NT hash (MD4 of the UTF-16LE password) and LM hash.
    Memory ntlmHash(const String& password);
    Memory lmHash(const String& password);
    // Three DES encryptions of the 8-byte challenge under the 16-byte hash
    // padded to 21 bytes: 24 bytes into out.
    static void lmResponse(const unsigned char* hash, const unsigned char* challenge, unsigned char* out);
    // Spreads 7 key bytes over 8 with odd parity in each byte's low bit.
    static void makeDESkey(const unsigned char* in, unsigned char* out);
    static void setDESkeyparity(unsigned char* key);
    // One DES-ECB block with the key installed unchecked.
    static void DESencrypt(const unsigned char* key, const unsigned char* data, unsigned char* out);

    // Append to the message buffer.
    void add(const void* data, unsigned int n);
    void add(const Memory& data);
    void add(char c);
    // 2 little-endian bytes.
    void add(unsigned short n);
    // 4 little-endian bytes.
    void add(unsigned int n);

private:
    // Length, maximum length (the same) and offset of one payload field.
    void addSecurityBuffer(unsigned int length, unsigned int offset);

    bool m_ntlmV2;
    Memory m_message;
};

}  // namespace z2iveroded
