/*
 * Builds the client's two NTLM messages. The getResponse64() without a challenge returns the type
 * 1 message; the one with a challenge decodes the server's type 2 message, reads it through
 * NTLMType2Msg and returns the type 3 message with the proof of the password. Both assemble their
 * bytes in m_message, which they clear first. m_ntlmV2, and for version 1 a flag of the server,
 * choose how the LM and NT responses are computed. The version 1 responses end in lmResponse(),
 * which encrypts a challenge under a 16-byte hash; version 2 uses HMAC-MD5 instead.
 */
#include "libs/base/net/ntlm.h"

#include "libs/base/arch/utf16.h"
#include "libs/base/base64.h"
#include "libs/base/log.h"
#include "libs/base/net/authsources.h"
#include "libs/base/net/proxyerrors.h"
#include "libs/openssl/des_wrapper.h"
#include "libs/openssl/md5_wrapper.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>

#include <cstring>

namespace z2iveroded {

namespace {

// The constructor copies this into the object, so a change reaches only NTLM objects built later.
bool ms_defaultNtlmV2 = true;

const char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
const unsigned int type1Flags = 0xa2088207;
const unsigned int type3Flags = 0xa2888205;
// Seven zero bytes, then NTLM revision 15.
const unsigned char version[8] = {0, 0, 0, 0, 0, 0, 0, 0x0F};
// 8 signature, 4 type, six buffers of 8, 4 flags and 8 version bytes make 72; the first field's
// data starts there.
const unsigned int type3HeaderSize = 72;
// A security buffer stores its length in 16 bits, so a longer field could not be described.
const unsigned int maxFieldLength = 0xFFFF;

// Secrets are wiped, not merely released, when they go out of scope.
class Wiped {
public:
    explicit Wiped(Memory value) : m_value(value) {}
    ~Wiped()
    {
        if (!m_value.empty()) {
            OPENSSL_cleanse(m_value.array(), m_value.size());
        }
    }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

    // Both accessors refer to the held value, so what they return must not be used after this
    // object is gone.
    const Memory& get() const { return m_value; }
    const unsigned char* bytes() const { return m_value.array(); }

private:
    Memory m_value;
};

// Neither reader checks the range; the caller must know that the bytes at pos exist.
unsigned int readLittleEndian16(const Memory& m, unsigned int pos)
{
    return m[pos] | (m[pos + 1] << 8);
}

unsigned int readLittleEndian32(const Memory& m, unsigned int pos)
{
    // Bytes 07 82 08 A2 read as 0xa2088207. The top byte is cast first because shifting 0x80 or
    // more by 24 does not fit a signed int.
    return m[pos] | (m[pos + 1] << 8) | (m[pos + 2] << 16) | (static_cast<unsigned int>(m[pos + 3]) << 24);
}

Memory bytesOf(const String& s)
{
    Memory m;
    m.append(reinterpret_cast<const unsigned char*>(s.array()), s.length());
    return m;
}

Memory randomBytes(unsigned int n)
{
    Memory m;
    unsigned char* out = m.reserve(n);
    if (!detail::authSources().randomBytes(out, n)) {
        // Without random bytes the login is given up, since a predictable nonce must not go into
        // the response.
        throw ENTLM("ENTLM", __FILE__, __LINE__);
    }
    // reserve() gave the room to write into; the size is set once the bytes are there.
    m.resize(n);
    return m;
}

}  // namespace

Memory md4(const Memory& data)
{
    Memory digest;
    ::MD4(data.array(), data.size(), digest.reserve(MD4_DIGEST_LENGTH));
    digest.resize(MD4_DIGEST_LENGTH);
    return digest;
}

Memory hmacMD5(const Memory& key, const Memory& data)
{
    Memory digest;
    // HMAC() writes the digest's real length here, 16 for MD5, and the result is cut from the
    // reserved maximum to that.
    unsigned int length = 0;
    ::HMAC(EVP_md5(), key.array(), static_cast<int>(key.size()), data.array(), data.size(),
           digest.reserve(EVP_MAX_MD_SIZE), &length);
    digest.resize(length);
    return digest;
}

// Type 2 message, the fields read:
//   0  "NTLMSSP\0"          (not examined)
//   8  message type 2       (not examined)
//   12 target name buffer
//   20 negotiated flags     u32
//   24 server challenge     8 bytes
//   32 reserved             8 bytes
//   40 target info buffer   length u16, maximum u16, offset u32
NTLMType2Msg::NTLMType2Msg(const Memory& message)
{
    // Past this test the flags at 20 to 23 and the challenge at 24 to 31 can be read without a
    // further check.
    if (message.size() <= 32) {
        throw ENTLM("ENTLM", __FILE__, __LINE__);
    }
    m_flags = readLittleEndian32(message, 20);
    // Cloned because getType3Message() passes a temporary message, which is gone when the
    // challenge is used.
    m_challenge = String(reinterpret_cast<const char*>(message.array()) + 24, 8).clone();
    // Too short to hold the target info buffer at 40 to 47: the message is still accepted, with
    // empty target information.
    if (message.size() < 48) {
        return;
    }
    // 64-bit values keep the sum below from wrapping: offset 0xFFFFFFFF with length 16 gives
    // 0x10000000F and is rejected, where 32 bits would give 15. A range outside the message leaves
    // the target information empty.
    const unsigned long long length = readLittleEndian16(message, 40);
    const unsigned long long offset = readLittleEndian32(message, 44);
    if (offset + length <= message.size()) {
        m_targetInfo = message.range(static_cast<unsigned int>(offset), static_cast<unsigned int>(length)).clone();
    }
}

NTLM::NTLM() : m_ntlmV2(ms_defaultNtlmV2) {}

void NTLM::setDefaultNtlmV2(bool v2)
{
    ms_defaultNtlmV2 = v2;
    log(LOG_TRACE, "NTLM", "NTLM", v2 ? "default is NTLMv2" : "default is NTLMv1");
}

bool NTLM::defaultNtlmV2()
{
    return ms_defaultNtlmV2;
}

String NTLM::getResponse64(const Credentials& credentials, const String& workstation)
{
    return Base64::encode(getResponse(credentials, workstation));
}

// The parameters are unnamed because the type 1 message carries neither credentials nor
// workstation.
Memory NTLM::getResponse(const Credentials&, const String&)
{
    return getType1Message();
}

// Type 1 message:
//   0  "NTLMSSP\0"
//   8  message type 1       u32
//   12 flags                u32
//   16 domain buffer        all zero
//   24 workstation buffer   all zero
//   32 version              8 bytes
Memory NTLM::getType1Message()
{
    m_message.clear();
    add(signature, sizeof signature);
    // The u suffix selects the 32-bit add(); a plain int would be ambiguous between the integer
    // overloads.
    add(1u);
    add(type1Flags);
    addSecurityBuffer(0, 0);
    addSecurityBuffer(0, 0);
    add(version, sizeof version);
    return m_message;
}

String NTLM::getResponse64(const String& challenge64, const Credentials& credentials, const String& workstation)
{
    // The decoded challenge is raw bytes in a String, zero bytes included, so its length counts
    // and not a terminator.
    const String challenge(Base64::decode(challenge64));
    return Base64::encode(getResponse(challenge, credentials, workstation));
}

Memory NTLM::getResponse(const String& challenge, const Credentials& credentials, const String& workstation)
{
    return getType3Message(challenge, credentials, workstation);
}

// Type 3 message:
//   0  "NTLMSSP\0"
//   8  message type 3       u32
//   12 LM response buffer
//   20 NT response buffer
//   28 domain buffer        (offset 72)
//   36 user buffer
//   44 workstation buffer
//   52 session key buffer   empty, offset at the end of the message
//   60 flags                u32
//   64 version              8 bytes
//   72 domain, user, workstation, LM response, NT response
Memory NTLM::getType3Message(const String& challenge, const Credentials& credentials, const String& workstation)
{
    // Parsed first, so a message that is too short throws before anything is derived from the
    // password.
    const NTLMType2Msg type2(bytesOf(challenge));
    const Memory domain = utf16String(credentials.getDomain());
    const Memory user = utf16String(credentials.getLogin());
    const Memory host = utf16String(workstation);

    Memory lm;
    Memory nt;
    // Three ways to fill the two responses: version 2 when this object is set to it, whatever the
    // server's flags say; otherwise version 1 with a client nonce when the server negotiated
    // extended session security; otherwise plain version 1.
    if (m_ntlmV2) {
        const Memory clientNonce = randomBytes(8);
        // Version 2 puts its proof in the NT field alone; the LM field keeps its usual 24 bytes,
        // all zero.
        lm.append(24, 0);
        nt = getNTLMv2Response(credentials, clientNonce, type2.getChallenge(), type2.getTargetInfo());
    } else if (type2.getFlags() & NEGOTIATE_EXTENDED_SESSIONSECURITY) {
        // The 48 bytes hold the LM field first, which is the client nonce padded to 24 bytes, and
        // then the 24-byte NT response.
        const Memory both = getNTLMv1Extended(credentials.getPassword(), type2.getChallenge());
        lm = both.range(0, 24);
        nt = both.range(24, 24);
    } else {
        lm = getLMResponse(credentials.getPassword(), type2.getChallenge());
        nt = getNTLMResponse(credentials.getPassword(), type2.getChallenge());
    }

    // Listed in the order in which the data follows the header. The offsets below and the final
    // loop both depend on this order.
    const Memory* fields[] = {&domain, &user, &host, &lm, &nt};
    for (const Memory* field : fields) {
        if (field->size() > maxFieldLength) {
            throw ENTLM("ENTLM", __FILE__, __LINE__);
        }
    }
    // Each offset is the previous one plus that field's size. Domain "DOM", user "user" and
    // workstation "PC" take 6, 8 and 4 bytes in UTF-16, so with two 24-byte responses the offsets
    // are 72, 78, 86, 90 and 114, and the message ends at 138.
    const unsigned int domainAt = type3HeaderSize;
    const unsigned int userAt = domainAt + domain.size();
    const unsigned int hostAt = userAt + user.size();
    const unsigned int lmAt = hostAt + host.size();
    const unsigned int ntAt = lmAt + lm.size();
    const unsigned int end = ntAt + nt.size();

    m_message.clear();
    add(signature, sizeof signature);
    add(3u);
    // The buffers go out in the header's fixed order, LM and NT first, although their data comes
    // last.
    addSecurityBuffer(lm.size(), lmAt);
    addSecurityBuffer(nt.size(), ntAt);
    addSecurityBuffer(domain.size(), domainAt);
    addSecurityBuffer(user.size(), userAt);
    addSecurityBuffer(host.size(), hostAt);
    addSecurityBuffer(0, end);
    add(type3Flags);
    add(version, sizeof version);
    for (const Memory* field : fields) {
        add(*field);
    }
    return m_message;
}

Memory NTLM::utf16String(const String& text)
{
    Memory out;
    // Text that cannot be converted is logged and not thrown, so the message is still built with
    // what out holds.
    if (!utf8ToUtf16le(text, out)) {
        log(LOG_ERROR, "NTLM", "utf16", "error while reading utf8 string");
    }
    return out;
}

// Blob: 01 01, six zero bytes, timestamp (u64), client nonce (8 bytes),
// four zero bytes, target information, four zero bytes.
Memory NTLM::getNTLMv2Response(const Credentials& credentials, const Memory& clientNonce,
                               const String& serverChallenge, const Memory& targetInfo)
{
    const unsigned long long timestamp = detail::authSources().fileTime();
    Memory blob;
    blob.append(1);
    blob.append(1);
    blob.append(6, 0);
    for (int i = 0; i < 8; ++i) {
        // Writes the timestamp's lowest byte first, whatever the byte order of the machine.
        blob.append(static_cast<unsigned char>(timestamp >> (8 * i)));
    }
    blob.append(clientNonce);
    blob.append(4, 0);
    blob.append(targetInfo);
    blob.append(4, 0);

    const Wiped ntHash(ntlmHash(credentials.getPassword()));
    // The login is upper-cased but the domain is used as given; the server must form the same text
    // to reach the same key.
    const Wiped identity(utf16String(String(credentials.getLogin().upper() + credentials.getDomain())));
    const Wiped v2Hash(hmacMD5(ntHash.get(), identity.get()));
    // The proof is an HMAC over the server challenge and the blob. The blob is sent behind it so
    // that the server can repeat the computation, which makes the result 16 + 32 bytes plus the
    // target information: 148 for 100 bytes of it.
    Memory proof = hmacMD5(v2Hash.get(), bytesOf(serverChallenge) + blob);
    proof.append(blob);
    return proof;
}

Memory NTLM::getNTLMv1Extended(const String& password, const String& serverChallenge)
{
    Memory clientNonce;
    for (int i = 0; i < 8; ++i) {
        clientNonce.append(static_cast<unsigned char>(detail::authSources().plainRandom() & 0xFF));
    }
    // Takes the place of the server challenge; lmResponse() uses the first 8 of its 16 bytes.
    const Memory sessionHash = tls::md5(bytesOf(serverChallenge) + clientNonce);
    const Wiped ntHash(ntlmHash(password));

    // The nonce travels in the LM field because the server needs it to compute the same hash.
    Memory out = clientNonce;
    out.append(16, 0);
    unsigned char response[24];
    lmResponse(ntHash.bytes(), sessionHash.array(), response);
    out.append(response, sizeof response);
    return out;
}

Memory NTLM::getLMResponse(const String& password, const String& challenge)
{
    const Wiped hash(lmHash(password));
    unsigned char response[24];
    // lmResponse() reads exactly 8 challenge bytes, the number NTLMType2Msg cuts out.
    lmResponse(hash.bytes(), reinterpret_cast<const unsigned char*>(challenge.array()), response);
    Memory out;
    out.append(response, sizeof response);
    return out;
}

Memory NTLM::getNTLMResponse(const String& password, const String& challenge)
{
    const Wiped hash(ntlmHash(password));
    unsigned char response[24];
    lmResponse(hash.bytes(), reinterpret_cast<const unsigned char*>(challenge.array()), response);
    Memory out;
    out.append(response, sizeof response);
    return out;
}

Memory NTLM::ntlmHash(const String& password)
{
    // The UTF-16 form is the password itself in another encoding, so it is wiped like the hash.
    const Wiped unicode(utf16String(password));
    return md4(unicode.get());
}

// The upper-cased password, cut or zero-padded to 14 bytes, gives two 7-byte DES keys, and each
// encrypts the same constant into half of the hash. "Example12" is split into "EXAMPLE" and "12"
// with five zero bytes.
Memory NTLM::lmHash(const String& password)
{
    static const unsigned char magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    unsigned char key14[14] = {};
    const String upper = password.upper();
    std::memcpy(key14, upper.array(), upper.length() < 14 ? upper.length() : 14);
    unsigned char hash[16];
    for (int half = 0; half < 2; ++half) {
        unsigned char key[8];
        makeDESkey(key14 + 7 * half, key);
        DESencrypt(key, magic, hash + 8 * half);
        // OPENSSL_cleanse and not memset, which may be optimized away for a buffer that is not
        // read again.
        OPENSSL_cleanse(key, sizeof key);
    }
    OPENSSL_cleanse(key14, sizeof key14);
    Memory out;
    out.append(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

// Pads the 16-byte hash with five zeros to 21 bytes, splits it into three 7-byte keys and encrypts
// the 8-byte challenge under each, so out must have room for 24 bytes. The third key holds the
// last two hash bytes and the padding.
void NTLM::lmResponse(const unsigned char* hash, const unsigned char* challenge, unsigned char* out)
{
    unsigned char key21[21] = {};
    std::memcpy(key21, hash, 16);
    for (int third = 0; third < 3; ++third) {
        unsigned char key[8];
        makeDESkey(key21 + 7 * third, key);
        DESencrypt(key, challenge, out + 8 * third);
        OPENSSL_cleanse(key, sizeof key);
    }
    OPENSSL_cleanse(key21, sizeof key21);
}

// Spreads 56 key bits over 8 bytes, seven in the upper bits of each, because DES keeps the lowest
// bit for parity.
void NTLM::makeDESkey(const unsigned char* in, unsigned char* out)
{
    out[0] = in[0];
    for (int i = 1; i < 7; ++i) {
        // For i = 1, in[0] = 0x03 and in[1] = 0xFF give 0x180 | 0x7F = 0x1FF, cut to 0xFF by the
        // cast. The lowest bit is surplus here and is replaced by the parity step.
        out[i] = static_cast<unsigned char>((in[i - 1] << (8 - i)) | (in[i] >> i));
    }
    out[7] = static_cast<unsigned char>(in[6] << 1);
    setDESkeyparity(out);
}

void NTLM::setDESkeyparity(unsigned char* key)
{
    for (int i = 0; i < 8; ++i) {
        unsigned char b = key[i] & 0xFE;
        const int ones = __builtin_popcount(b);
        // Sets the lowest bit so that the byte has an odd number of ones: 0x06 has two and becomes
        // 0x07, while 0x02 has one and stays.
        key[i] = static_cast<unsigned char>(b | ((ones & 1) ? 0 : 1));
    }
}

void NTLM::DESencrypt(const unsigned char* key, const unsigned char* data, unsigned char* out)
{
    tls::DES::Key desKey;
    for (int i = 0; i < 8; ++i) {
        desKey[i] = key[i];
    }
    desKey.unchecked();
    tls::DES::Buffer<8> in;
    tls::DES::Buffer<8> result;
    std::memcpy(in.data(), data, 8);
    // The input is a single 8-byte block, so ECB involves no chaining between blocks.
    tls::DES::ECB::encrypt(in, result, desKey);
    std::memcpy(out, result.data(), 8);
    OPENSSL_cleanse(result.data(), 8);
}

void NTLM::add(const void* data, unsigned int n)
{
    m_message.append(static_cast<const unsigned char*>(data), n);
}

void NTLM::add(const Memory& data)
{
    m_message.append(data);
}

void NTLM::add(char c)
{
    m_message.append(static_cast<unsigned char>(c));
}

void NTLM::add(unsigned short n)
{
    // Low byte first, as the message format wants it; the 32-bit overload builds on this, so
    // 0xa2088207 goes out as 07 82 08 A2.
    m_message.append(static_cast<unsigned char>(n & 0xFF));
    m_message.append(static_cast<unsigned char>(n >> 8));
}

void NTLM::add(unsigned int n)
{
    add(static_cast<unsigned short>(n & 0xFFFF));
    add(static_cast<unsigned short>(n >> 16));
}

// Writes the 8 bytes that describe a field, with its length as both the used and the maximum size:
// length 24 at offset 72 becomes 18 00 18 00 48 00 00 00. The casts keep 16 bits, which is why
// getType3Message() checks the field sizes beforehand.
void NTLM::addSecurityBuffer(unsigned int length, unsigned int offset)
{
    add(static_cast<unsigned short>(length));
    add(static_cast<unsigned short>(length));
    add(offset);
}

}  // namespace z2iveroded
