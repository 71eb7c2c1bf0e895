/*
 * Tests the MD5, SHA-1 and named EVP digests against known values, against each other and against
 * the coreutils programs. Data goes in through update, whole or in parts, and final gives the
 * result and ends the digest. The file tests put a counting digest in front of the real one, to
 * see into how many updates computehash splits a file.
 */
#include "libs/openssl/evp_digest_wrapper.h"
#include "libs/openssl/md5_wrapper.h"
#include "libs/openssl/sha1_wrapper.h"

#include "libs/base/file.h"
#include "tests/support/programtest.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::bytes;
using z2test::memoryOf;

std::string hex(const Memory& digest)
{
    // Kept in a variable so that its characters still exist while they are copied.
    const String text = digest.toHex();
    return std::string(text.array(), text.length());
}

// Counts the updates that reach the digest behind it.
class CountingDigest : public Digest {
public:
    // Holds a reference only, so inner must outlive this object.
    explicit CountingDigest(IDigest& inner) : m_inner(inner) {}
    void update(const Memory& data) override
    {
        ++updates;
        m_inner.update(data);
    }
    Memory final() override { return m_inner.final(); }

    int updates = 0;

private:
    IDigest& m_inner;
};

TEST(DigestTest, OneShotDigestsGiveTheKnownValues)
{
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(md5(String("abc"))));
    // No bytes still have a digest of full length; an empty result means something else, as the
    // tests of final show.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(md5(Memory())));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(sha1(String("abc"))));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hex(sha1(Memory())));
}

TEST(DigestTest, IncrementalDigestsEqualTheOneShotsInAnySplit)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // Cuts at 0, 7 and so on up to 42 of the 43 characters. At 0 the first part is empty, and that
    // update must change nothing.
    for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
        MD5 md;
        SHA1 sha;
        for (const std::string& part : {text.substr(0, cut), text.substr(cut)}) {
            md.update(memoryOf(part));
            sha.update(memoryOf(part));
        }
        EXPECT_EQ(bytes(md5(memoryOf(text))), bytes(md.final())) << cut;
        EXPECT_EQ(bytes(sha1(memoryOf(text))), bytes(sha.final())) << cut;
    }
}

TEST(DigestTest, EvpDigestsByNameGiveTheKnownValues)
{
    struct Case {
        const char* name;
        const char* digestOfAbc;
    } const cases[] = {
        {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case& c : cases) {
        EVPDigest digest{String(c.name)};
        digest.update(memoryOf("a"));
        digest.update(memoryOf("bc"));
        EXPECT_EQ(c.digestOfAbc, hex(digest.final())) << c.name;
    }
}

TEST(DigestTest, UnknownNameLogsAndThrows)
{
    z2test::LogCapture capture;
    EXPECT_THROW(EVPDigest("no-such-digest"), EEVPDigest);
    EXPECT_EQ(std::vector<std::string>{"Cannot retrive digest \"no-such-digest\"."},
              capture.texts("EVPDigest", "initByName"));
    try {
        EVPDigest digest("nothing");
        FAIL();
    } catch (const EEVPDigest& e) {
        // 34 is the length of the expected start, the class and file name with their colons. The
        // rest of the text is not compared.
        EXPECT_EQ(0, std::strncmp("EEVPDigest:evp_digest_wrapper.cpp:", e.toString().str(), 34));
    }
}

// OpenSSL 3 knows "md4" by name, but without its legacy provider the digest
// cannot start: the failure is logged and the result is empty, never the
// unset bytes of the result buffer.
TEST(DigestTest, DigestThatCannotStartLogsAndGivesAnEmptyResult)
{
    z2test::LogCapture capture;
    EVPDigest digest("md4");
    digest.update(memoryOf("abc"));
    EXPECT_TRUE(digest.final().empty());
    const std::vector<std::string> lines = capture.texts("EVPDigest", "init");
    // One line in all: the update and final on a digest that did not start add none under init.
    ASSERT_EQ(1u, lines.size());
    // OpenSSL's error texts begin with "error:"; only that start is compared.
    EXPECT_EQ(0u, lines[0].find("error:")) << lines[0];
}

TEST(DigestTest, FinalEndsTheDigest)
{
    EVPDigest digest("sha256");
    digest.update(memoryOf("abc"));
    EXPECT_EQ(32u, digest.final().size());
    // A second final gives an empty result, not the same 32 bytes again.
    EXPECT_TRUE(digest.final().empty());
}

TEST(DigestTest, CopyContinuesIndependently)
{
    EVPDigest first("sha256");
    first.update(memoryOf("ab"));
    // Copied after "ab", then each goes its own way to "abc" and "abd". The original is fed after
    // the copy, so a shared state would spoil both results.
    EVPDigest second(first);
    second.update(memoryOf("c"));
    first.update(memoryOf("d"));
    EVPDigest abc("sha256");
    abc.update(memoryOf("abc"));
    EVPDigest abd("sha256");
    abd.update(memoryOf("abd"));
    EXPECT_EQ(bytes(abc.final()), bytes(second.final()));
    EXPECT_EQ(bytes(abd.final()), bytes(first.final()));
}

class DigestFileTest : public z2test::TempDirTest {
protected:
    // The digest of a file through a File reader, counting the updates.
    Memory digestOfFile(const std::string& name, int* updates)
    {
        File file;
        // EXPECT and not ASSERT, which can only stand in a function that returns nothing.
        EXPECT_TRUE(file.open(String(path(name).c_str()).clone(), File::READ | File::BINARY));
        EVPDigest inner("sha256");
        CountingDigest counting(inner);
        const Memory digest = counting.computehash(file);
        // computehash must have read the file to its end.
        EXPECT_EQ(0u, file.sizeToRead());
        *updates = counting.updates;
        return digest;
    }
};

TEST_F(DigestFileTest, ComputehashFeedsChunksOfAtMost1024Bytes)
{
    struct Case {
        unsigned int size;
        // The size divided by 1024 and rounded up: 1025 gives 2, 5000 gives 5, 200000 gives 196.
        // An empty file causes no update.
        int updates;
    } const cases[] = {{0, 0}, {1024, 1}, {1025, 2}, {5000, 5}, {200000, 196}};
    for (const Case& c : cases) {
        std::string data(c.size, '\0');
        for (unsigned int i = 0; i < c.size; ++i) {
            // 251 does not divide 1024, so neighbouring chunks differ, and one that is repeated or
            // swapped changes the digest.
            data[i] = static_cast<char>(i % 251);
        }
        write("data.bin", data);
        EVPDigest oneShot("sha256");
        oneShot.update(memoryOf(data));
        // No count can be -1, so a value that was never set shows up.
        int updates = -1;
        EXPECT_EQ(bytes(oneShot.final()), bytes(digestOfFile("data.bin", &updates))) << c.size;
        EXPECT_EQ(c.updates, updates) << c.size;
    }
}

TEST_F(DigestFileTest, DigestsEqualTheCoreutilsPrograms)
{
    std::string data;
    for (int i = 0; i < 70000; ++i) {
        data += static_cast<char>((i * 7919) >> 3);
    }
    write("data.bin", data);
    int updates = 0;
    // The programs print the digest before the file name, two digits a byte: 64 for SHA-256, 32
    // for MD5, 40 for SHA-1.
    EXPECT_EQ(output("sha256sum data.bin").substr(0, 64), hex(digestOfFile("data.bin", &updates)));
    EXPECT_EQ(output("md5sum data.bin").substr(0, 32), hex(md5(memoryOf(data))));
    EXPECT_EQ(output("sha1sum data.bin").substr(0, 40), hex(sha1(memoryOf(data))));
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
