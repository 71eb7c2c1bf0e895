/*
 * Checks an NTLM client from its hashes up to whole messages. type2 builds a server challenge,
 * getType3Message turns it and the credentials into a reply, and readType3 takes the reply apart
 * and checks its layout on the way. FixedAuthSources replaces the random bytes and the clock while
 * it is in scope; without it the responses that use them differ from run to run. The choice
 * between NTLMv1 and NTLMv2 is a process-wide default, so a test that changes it must set it back
 * to NTLMv2.
 */
#include "libs/base/net/ntlm.h"

#include "libs/base/base64.h"
#include "libs/base/net/proxyerrors.h"

#include "tests/base/authsources_fixture.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace z2iveroded {
namespace {

std::string hex(const Memory& m)
{
    const String h = m.toHex();
    return std::string(h.array(), h.length());
}

std::string hex(const String& s)
{
    Memory m;
    m.append(reinterpret_cast<const unsigned char*>(s.array()), s.length());
    return hex(m);
}

Memory fromHex(const std::string& text)
{
    Memory m;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        m.append(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return m;
}

String bytes(const Memory& m)
{
    return String(m);
}

unsigned int u16At(const Memory& m, unsigned int pos)
{
    // Little endian: bytes 34 12 give 0x1234.
    return m[pos] | (m[pos + 1] << 8);
}

unsigned int u32At(const Memory& m, unsigned int pos)
{
    return u16At(m, pos) | (u16At(m, pos + 2) << 16);
}

// The published example of the NTLM protocol documentation.
const char* const kServerChallenge = "0123456789abcdef";
const Credentials kUser(String("User"), String("Password"), String("Domain"));
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const char* const kTargetInfo =
    "02000c0044006f006d00610069006e00"
    "01000c0053006500720076006500720000000000";

// A type 2 message: header with the flags, the server challenge and a
// target information buffer pointing at the bytes appended after it.
Memory type2(unsigned int flags, const Memory& targetInfo)
{
    // Offsets in the result: type at 8, flags at 20, challenge at 24, eight zero bytes at 32,
    // target information field at 40, its data at 48 (0x30). The tests below cut or overwrite the
    // message at these positions.
    Memory m = fromHex("4e544c4d53535000" "02000000" "0000000038000000");
    for (int i = 0; i < 4; ++i) {
        m.append(static_cast<unsigned char>(flags >> (8 * i)));
    }
    m.append(fromHex(kServerChallenge));
    m.append(8, 0);
    const unsigned int length = targetInfo.size();
    m.append(static_cast<unsigned char>(length & 0xFF));
    m.append(static_cast<unsigned char>(length >> 8));
    m.append(static_cast<unsigned char>(length & 0xFF));
    m.append(static_cast<unsigned char>(length >> 8));
    m.append(fromHex("30000000"));
    m.append(targetInfo);
    return m;
}

TEST(NtlmHashes, MatchThePublishedExample)
{
    NTLM ntlm;
    EXPECT_EQ("e50ad92fe673450930a80f8c0a5b027b", hex(ntlm.lmHash("Password")));
    EXPECT_EQ("a46ecfd7d3e5be03630ec990b6f5164d", hex(ntlm.ntlmHash("Password")));
    EXPECT_EQ("a46ecfd7d3e5be03630ec990b6f5164d", hex(md4(ntlm.utf16String("Password"))));
}

TEST(NtlmHashes, LmHashUsesTheFirstFourteenBytesUpperCased)
{
    NTLM ntlm;
    // Case does not count, nor do letters beyond the 14th; the second check shows that the 14th
    // still does.
    EXPECT_EQ(hex(ntlm.lmHash("ABCDEFGHIJKLMN")), hex(ntlm.lmHash("abcdefghijklmnopqrstuvwxyz")));
    EXPECT_NE(hex(ntlm.lmHash("ABCDEFGHIJKLM")), hex(ntlm.lmHash("ABCDEFGHIJKLMN")));
}

TEST(NtlmHashes, HmacMd5MatchesRfc2104)
{
    // RFC 2104, second test case.
    EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738",
              hex(hmacMD5(String("Jefe"), String("what do ya want for nothing?"))));
}

TEST(NtlmDes, KeysSpreadSevenBytesWithOddParity)
{
    const unsigned char in[7] = {0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff};
    unsigned char out[8];
    NTLM::makeDESkey(in, out);
    Memory m;
    m.append(out, 8);
    // Each output byte takes the next 7 input bits and a lowest bit that makes the number of ones
    // odd. The first 7 bits are 1111111, giving fe; the next are 1000000, giving 80; then 0011111,
    // giving 3e.
    EXPECT_EQ("fe803ee00ef802fe", hex(m));
    for (unsigned char b : out) {
        EXPECT_EQ(1, __builtin_popcount(b) % 2) << int(b);
    }
}

TEST(NtlmResponses, V1MatchThePublishedExample)
{
    NTLM ntlm;
    const String challenge = bytes(fromHex(kServerChallenge));
    EXPECT_EQ("98f0c4d0369b4567fea66138811999832e6e9354604419db", hex(ntlm.getLMResponse("Password", challenge)));
    EXPECT_EQ("6735bf6d1f9e8fd1349db357e055478bb3ca9f0a9375bbcb", hex(ntlm.getNTLMResponse("Password", challenge)));
}

TEST(NtlmResponses, SessionResponseMatchesThePublishedExample)
{
    z2test::FixedAuthSources fixed(0xaa, 0, 0);
    NTLM ntlm;
    const Memory both = ntlm.getNTLMv1Extended("Password", bytes(fromHex(kServerChallenge)));
    // 48 bytes in two halves: the 8-byte client challenge padded with 16 zero bytes, which goes
    // into the LM field, and the 24-byte response for the NT field.
    EXPECT_EQ("aaaaaaaaaaaaaaaa" + std::string(32, '0') + "7537f803ae367128ca458204bde7caf81e97ed2683267232",
              hex(both));
}

TEST(NtlmResponses, V2MatchesThePublishedExample)
{
    z2test::FixedAuthSources fixed(0xaa, 0, 0);
    NTLM ntlm;
    const Memory response = ntlm.getNTLMv2Response(kUser, fromHex("aaaaaaaaaaaaaaaa"),
                                                   bytes(fromHex(kServerChallenge)), fromHex(kTargetInfo));
    const std::string blob = "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000" +
                             std::string(kTargetInfo) + "00000000";
    // The 16-byte proof comes first and covers the blob behind it, which holds time, client
    // challenge and target information. A change to one of them changes the proof as well.
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c" + blob, hex(response));
}

TEST(NtlmResponses, V2TimestampIsLittleEndianFileTime)
{
    z2test::FixedAuthSources fixed(0, 0, 0x0102030405060708ULL);
    NTLM ntlm;
    const Memory response = ntlm.getNTLMv2Response(kUser, fromHex("1111111111111111"), "12345678", Memory());
    // range(16) skips the proof. With empty target information the two groups of four zero bytes
    // that enclose it stand side by side.
    EXPECT_EQ("0101000000000000" "0807060504030201" "1111111111111111" "00000000" "00000000",
              hex(response.range(16)));
}

TEST(NtlmType1, IsTheSameFortyBytesWhateverTheCredentials)
{
    NTLM ntlm;
    const char* const expected = "TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADw==";
    EXPECT_EQ(String(expected), ntlm.getResponse64(Credentials(), ""));
    EXPECT_EQ(String(expected), ntlm.getResponse64(kUser, "COMPUTER"));
    EXPECT_EQ(40u, ntlm.getType1Message().size());
}

TEST(NtlmType2, ReadsTargetInfoOnlyInsideTheMessage)
{
    const Memory full = type2(0xa2898205, fromHex(kTargetInfo));
    struct Case {
        const char* what;
        Memory message;
        std::string targetInfo;
    } cases[] = {
        {"whole message", full, kTargetInfo},
        {"33 bytes", full.range(0, 33), ""},
        {"exactly 40 bytes", full.range(0, 40), ""},
        {"41 bytes: buffer cut", full.range(0, 41), ""},
        {"47 bytes: buffer cut", full.range(0, 47), ""},
        {"48 bytes: data missing", full.range(0, 48), ""},
        {"one byte short", full.range(0, full.size() - 1), ""},
    };
    for (const Case& c : cases) {
        const NTLMType2Msg msg(c.message);
        // Flags and challenge lie in the first 32 bytes, so even the shortest case yields them.
        // The target information is all or nothing: its 36 bytes from 48 end at 84, so a message
        // of 83 bytes gives none, not 35.
        EXPECT_EQ(0xa2898205u, msg.getFlags()) << c.what;
        EXPECT_EQ(kServerChallenge, hex(msg.getChallenge())) << c.what;
        EXPECT_EQ(c.targetInfo, hex(msg.getTargetInfo())) << c.what;
    }
}

TEST(NtlmType2, OffsetsFromThePeerNeverReachOutside)
{
    Memory hostile = type2(0, fromHex("00112233"));
    struct Case {
        const char* what;
        const char* lengthAndOffset;  // bytes 40 to 47
    } cases[] = {
        {"offset past the end", "04000400ff000000"},
        {"offset near 4 GiB wraps", "0400040000fcffff"},
        {"length past the end", "ffffffff30000000"},
    };
    // The message is 52 bytes long. An offset of 0xff (255) with length 4, or a length of 0xffff
    // from offset 48, points outside it and must read as empty, not as an error.
    for (const Case& c : cases) {
        Memory m = hostile.clone();
        const Memory field = fromHex(c.lengthAndOffset);
        for (unsigned int i = 0; i < 8; ++i) {
            m.setAt(40 + i, field[i]);
        }
        EXPECT_TRUE(NTLMType2Msg(m).getTargetInfo().empty()) << c.what;
    }
}

TEST(NtlmType2, ThirtyTwoBytesOrFewerAreRefused)
{
    const Memory full = type2(0, Memory());
    for (unsigned int size : {0u, 8u, 32u}) {
        EXPECT_THROW(NTLMType2Msg msg(full.range(0, size)), ENTLM) << size;
    }
    NTLM ntlm;
    EXPECT_THROW(ntlm.getResponse64(String(), kUser, "COMPUTER"), ENTLM);
}

struct Type3Fields {
    Memory lm, nt, domain, user, host;
    unsigned int flags;
};

Type3Fields readType3(const Memory& m)
{
    EXPECT_EQ("4e544c4d53535000" "03000000", hex(m.range(0, 12)));
    // Each field is described by 8 bytes: a 16-bit length, the same length again, and a 32-bit
    // offset from the start of the message.
    auto field = [&](unsigned int at) {
        EXPECT_EQ(u16At(m, at), u16At(m, at + 2));
        EXPECT_LE(u32At(m, at + 4) + u16At(m, at), m.size());
        return m.range(u32At(m, at + 4), u16At(m, at));
    };
    // The sixth field, at 52, is empty and its offset is the end of the message.
    EXPECT_EQ(0u, u16At(m, 52));
    EXPECT_EQ(m.size(), u32At(m, 56));
    EXPECT_EQ("000000000000000f", hex(m.range(64, 8)));
    // The order must match the members of Type3Fields: the header lists LM and NT first, although
    // their data comes last.
    return {field(12), field(20), field(28), field(36), field(44), u32At(m, 60)};
}

TEST(NtlmType3, V2LaysOutFieldsInOrderWithoutGaps)
{
    z2test::FixedAuthSources fixed(0xaa, 0, 0);
    NTLM ntlm;
    const Memory m = ntlm.getType3Message(bytes(type2(0xa2898205, fromHex(kTargetInfo))), kUser, "COMPUTER");
    const Type3Fields f = readType3(m);
    // Not an echo of the type 2 flags (0xa2898205): the same value is sent in reply to 0x00000205
    // in the NTLMv1 test.
    EXPECT_EQ(0xa2888205u, f.flags);
    EXPECT_EQ(72u, u32At(m, 28 + 4));
    EXPECT_EQ(hex(ntlm.utf16String("Domain")), hex(f.domain));
    EXPECT_EQ(hex(ntlm.utf16String("User")), hex(f.user));
    EXPECT_EQ(hex(ntlm.utf16String("COMPUTER")), hex(f.host));
    EXPECT_EQ(std::string(48, '0'), hex(f.lm));
    // 72 header bytes, then Domain, User and COMPUTER in UTF-16 (12, 8 and 16 bytes) put the LM
    // field at 108; its 24 bytes put NT at 132.
    EXPECT_EQ(0u + 72 + 12 + 8 + 16, u32At(m, 12 + 4));
    EXPECT_EQ(u32At(m, 12 + 4) + 24, u32At(m, 20 + 4));
    EXPECT_EQ(0u + 72 + 12 + 8 + 16 + 24, u32At(m, 20 + 4));
    EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", hex(f.nt.range(0, 16)));
}

TEST(NtlmType3, EmptyDomainSitsAtSeventyTwoBesideTheUser)
{
    NTLM ntlm;
    const Memory m = ntlm.getType3Message(bytes(type2(0, Memory())), Credentials("alice", "pw", ""), "host");
    EXPECT_EQ(0u, u16At(m, 28));
    EXPECT_EQ(72u, u32At(m, 32));
    EXPECT_EQ(72u, u32At(m, 40));
}

TEST(NtlmType3, FortyByteChallengeGivesEightZeroBytesAfterTheNonce)
{
    z2test::FixedAuthSources fixed(0x55, 0, 0);
    NTLM ntlm;
    const Type3Fields f = readType3(ntlm.getType3Message(bytes(type2(0, Memory()).range(0, 40)), kUser, "h"));
    // 32 is 16 bytes of proof plus the 16 bytes of blob before the client challenge. With no
    // target information the whole is 16 + 28 + 4 = 48.
    EXPECT_EQ("5555555555555555" "0000000000000000", hex(f.nt.range(16 + 16, 16)));
    EXPECT_EQ(16u + 28 + 4, f.nt.size());
}

class NtlmV1 : public ::testing::Test {
protected:
    // NTLM objects take the default when they are built, so the tests construct theirs in the
    // body, after this. The destructor restores NTLMv2 even when a check fails; otherwise the
    // tests that follow would get NTLMv1.
    NtlmV1() { NTLM::setDefaultNtlmV2(false); }
    ~NtlmV1() override { NTLM::setDefaultNtlmV2(true); }
};

TEST_F(NtlmV1, WithoutExtendedSecurityCarriesLmAndNtResponses)
{
    NTLM ntlm;
    const Type3Fields f = readType3(ntlm.getType3Message(bytes(type2(0x00000205, Memory())), kUser, "COMPUTER"));
    EXPECT_EQ("98f0c4d0369b4567fea66138811999832e6e9354604419db", hex(f.lm));
    EXPECT_EQ("6735bf6d1f9e8fd1349db357e055478bb3ca9f0a9375bbcb", hex(f.nt));
    EXPECT_EQ(0xa2888205u, f.flags);
}

TEST_F(NtlmV1, WithExtendedSecurityCarriesTheSessionResponse)
{
    z2test::FixedAuthSources fixed(0xaa, 0, 0);
    NTLM ntlm;
    // The bit 0x00080000, the one difference from 0x00000205 above, selects the session response.
    const Type3Fields f = readType3(ntlm.getType3Message(bytes(type2(0x00080205, Memory())), kUser, "COMPUTER"));
    EXPECT_EQ("aaaaaaaaaaaaaaaa" + std::string(32, '0'), hex(f.lm));
    EXPECT_EQ("7537f803ae367128ca458204bde7caf81e97ed2683267232", hex(f.nt));
}

TEST(NtlmDefault, SwitchIsLoggedAndTakenByNewObjects)
{
    z2test::LogCapture capture;
    NTLM::setDefaultNtlmV2(false);
    NTLM::setDefaultNtlmV2(true);
    EXPECT_EQ((std::vector<std::string>{"default is NTLMv1", "default is NTLMv2"}), capture.texts("NTLM", "NTLM"));
}

TEST(NtlmUtf16, InvalidTextLeavesTheFieldEmptyAndIsLogged)
{
    z2test::LogCapture capture;
    NTLM ntlm;
    const Type3Fields f =
        readType3(ntlm.getType3Message(bytes(type2(0, Memory())), Credentials("al\xffice", "pw", ""), "host"));
    // 0xff cannot occur in UTF-8, so the conversion fails; the message is still built, with an
    // empty user field and the host intact.
    EXPECT_TRUE(f.user.empty());
    EXPECT_EQ(hex(ntlm.utf16String("host")), hex(f.host));
    // Once for the user field, once for the NTLMv2 identity.
    EXPECT_EQ(std::vector<std::string>(2, "error while reading utf8 string"), capture.texts("NTLM", "utf16"));
}

TEST(NtlmType3, FieldTooLongForItsLengthIsRefused)
{
    NTLM ntlm;
    // One more than the 65535 a 16-bit length can hold; cut to 16 bits it would read as 0.
    const std::string longName(0x8000, 'x');  // 65536 bytes in UTF-16LE
    EXPECT_THROW(ntlm.getType3Message(bytes(type2(0, Memory())), Credentials(longName.c_str(), "", ""), "h"),
                 ENTLM);
}

TEST(NtlmType3, NoRandomBytesIsAnError)
{
    z2test::FixedAuthSources fixed(0, 0, 0);
    // Set after fixed, which installs a random source of its own. When no random bytes can be had,
    // the message is refused rather than built without a proper client challenge.
    detail::authSources().randomBytes = [](unsigned char*, unsigned int) { return false; };
    NTLM ntlm;
    EXPECT_THROW(ntlm.getType3Message(bytes(type2(0, Memory())), kUser, "h"), ENTLM);
}

}  // namespace
}  // namespace z2iveroded
