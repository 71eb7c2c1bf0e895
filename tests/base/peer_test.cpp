/*
 * Checks how a Peer is parsed from text, compared and stored. Text splits into a host part with
 * the port and a list of protocols, all joined by colons. Storage goes through StoreWriter and
 * StoreReader, which work on a plain list of key and string pairs. Mind the direction of the
 * names: Peer::read fills a writer from the peer, and Peer::write fills the peer from a reader.
 * Loading from text or from the keyed form adds to the protocols already held.
 */
#include "libs/base/exceptions.h"
#include "libs/base/peer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

std::vector<std::string> protocols(const Peer& peer)
{
    std::vector<std::string> found;
    for (auto it = peer.getProtocols().begin(); it != peer.getProtocols().end(); ++it) {
        found.push_back(text(*it));
    }
    return found;
}

// As it does not return, the overrides below that call it need no return value. They throw so that
// a Peer using anything but strings makes the test fail.
[[noreturn]] void unsupported()
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

// Strings only, in order, each under a key (empty for the positional form).
using Store = std::vector<std::pair<std::string, std::string>>;

class StoreWriter : public IKeyWriter {
public:
    explicit StoreWriter(Store& store) : m_store(store) {}

    void write(const String& value) override { m_store.emplace_back(m_key, text(value)); }
    IKeyWriter& operator[](const char* key) override
    {
        // The key stays set for later writes until the next [ ]. The stream form sets none, so its
        // strings go in under the empty key.
        m_key = key;
        return *this;
    }
    IKeyWriter& operator[](const String& key) override { return (*this)[text(key).c_str()]; }

    void write(unsigned short) override { unsupported(); }
    void write(unsigned int) override { unsupported(); }
    void write(short) override { unsupported(); }
    void write(int) override { unsupported(); }
    void write(bool) override { unsupported(); }
    void write(unsigned char) override { unsupported(); }
    void write(char) override { unsupported(); }
    void write(const Memory&) override { unsupported(); }
    void write(const ISerialize&) override { unsupported(); }
    void write(const Memory&, unsigned int) override { unsupported(); }
    void write(const char*, unsigned int) override { unsupported(); }
    void reserve(unsigned int) override {}
    IKeyWriter& operator()(const String&, const String&) override { unsupported(); }

private:
    Store& m_store;
    std::string m_key;
};

class StoreReader : public IKeyReader {
public:
    explicit StoreReader(const Store& store) : m_store(store) {}

    void read(String& value) override
    {
        // The search goes on from the last hit and does not start over: pairs with another key are
        // passed for good, so reads must come in the order of the writes. It throws when nothing
        // is left to match.
        for (; m_next < m_store.size(); ++m_next) {
            if (m_store[m_next].first == m_key) {
                const std::string& found = m_store[m_next++].second;
                value = copy(found.data(), static_cast<unsigned int>(found.size()));
                return;
            }
        }
        unsupported();
    }
    IKeyReader& operator[](const char* key) override
    {
        m_key = key;
        return *this;
    }
    IKeyReader& operator[](const String& key) override { return (*this)[text(key).c_str()]; }

    void read(unsigned short&) override { unsupported(); }
    void read(unsigned int&) override { unsupported(); }
    void read(short&) override { unsupported(); }
    void read(int&) override { unsupported(); }
    void read(bool&) override { unsupported(); }
    void read(unsigned char&) override { unsupported(); }
    void read(char&) override { unsupported(); }
    void read(Memory&) override { unsupported(); }
    void read(ISerialize&) override { unsupported(); }
    void read(Memory&, unsigned int) override { unsupported(); }
    void read(char*, unsigned int) override { unsupported(); }
    unsigned int sizeToRead() const override { return 0; }
    unsigned int getReadPos() const override { return 0; }
    void setReadPos(unsigned int) override {}
    unsigned int size(const char*) const override { unsupported(); }
    unsigned int size(const String&) const override { unsupported(); }
    bool exists(const char*) const override { unsupported(); }
    bool exists(const String&) const override { unsupported(); }
    bool hasAttribute(const char*) const override { unsupported(); }
    String getAttribute(const char*) const override { unsupported(); }

private:
    const Store& m_store;
    std::string m_key;
    size_t m_next = 0;
};

struct ParseCase {
    const char* input;
    const char* host;
    std::vector<std::string> protocols;
    const char* written;
};

TEST(PeerText, SplitsHostPartAndProtocols)
{
    // The host part runs up to the second colon. "h:1:a::b" gives h:1 and then a, an empty name
    // and b. A colon at the very end after the port gives one empty protocol, while "host:" has no
    // second colon and stays whole. White space around the text is removed.
    const ParseCase cases[] = {
        {"  host:80:tcp:udp\n", "host:80", {"tcp", "udp"}, "host:80:tcp:udp"},
        {"host", "host", {}, "host"},
        {"host:80", "host:80", {}, "host:80"},
        {"host:80:", "host:80", {""}, "host:80:"},
        {"host:", "host:", {}, "host:"},
        {"h:1:a::b", "h:1", {"a", "", "b"}, "h:1:a::b"},
        {"", "", {}, ""},
    };
    for (const auto& c : cases) {
        Peer peer{String(c.input)};
        EXPECT_EQ(c.host, text(peer.getHost())) << c.input;
        EXPECT_EQ(c.protocols, protocols(peer)) << c.input;
        EXPECT_EQ(c.written, text(peer.toString())) << c.input;
    }
}

TEST(PeerText, SetStringAddsToTheProtocolsAlreadyHeld)
{
    Peer peer(String("a:1:x"));
    peer.setString("b:2:y");
    EXPECT_EQ("b:2", text(peer.getHost()));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), protocols(peer));
}

TEST(PeerComparison, HostFirstInStringOrderThenProtocols)
{
    Peer a(String("h:1:a"));
    Peer b(String("h:1:b"));
    Peer sameAsA(String("h:1:a"));
    EXPECT_TRUE(a == sameAsA);
    EXPECT_FALSE(a != sameAsA);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a < sameAsA);
    EXPECT_FALSE(a > sameAsA);

    // The shorter host comes first: z:1 has three characters and aa:1 four, so z:1 is the smaller.
    // The protocols (zz against a) do not matter once the hosts differ.
    Peer shortHost(String("z:1:zz"));
    Peer longHost(String("aa:1:a"));
    EXPECT_TRUE(shortHost < longHost);
    EXPECT_TRUE(longHost > shortHost);
    // An empty list and a list with one empty protocol are different.
    EXPECT_FALSE(Peer(String("h:1")) == Peer(String("h:1:")));
}

TEST(PeerStorage, StreamFormKeepsHostAndProtocols)
{
    const char* inputs[] = {"host:80", "host:80:tcp:udp"};
    for (const char* input : inputs) {
        // Braces are needed: with parentheses this would declare a function with a parameter named
        // input.
        Peer stored{String(input)};
        Store store;
        StoreWriter writer(store);
        // The cast picks the stream overload of read; StoreWriter is an IKeyWriter, for which the
        // keyed one would be taken. The stream form is two strings, the host and then the joined
        // protocols, the second written even when there are none.
        stored.read(static_cast<IWriter&>(writer));
        ASSERT_EQ(2u, store.size()) << input;
        EXPECT_EQ("host:80", store[0].second) << input;

        Peer loaded;
        StoreReader reader(store);
        loaded.write(static_cast<IReader&>(reader));
        EXPECT_TRUE(stored == loaded) << input;
    }
    Store joined;
    StoreWriter writer(joined);
    Peer(String("h:1:a:b")).read(static_cast<IWriter&>(writer));
    EXPECT_EQ("a:b", joined[1].second);
}

TEST(PeerStorage, KeyedFormAppendsToTheProtocolsHeld)
{
    Store store;
    StoreWriter writer(store);
    // The keyed form is a single string, the whole text under one key.
    Peer(String("h:1:a")).read(static_cast<IKeyWriter&>(writer));
    ASSERT_EQ(1u, store.size());
    EXPECT_EQ("peer", store[0].first);
    EXPECT_EQ("h:1:a", store[0].second);

    Peer loaded(String("old:9:x"));
    StoreReader reader(store);
    loaded.write(static_cast<IKeyReader&>(reader));
    EXPECT_EQ("h:1", text(loaded.getHost()));
    // x was there before the load and stays in front.
    EXPECT_EQ((std::vector<std::string>{"x", "a"}), protocols(loaded));
}

TEST(PeerNull, IsEmpty)
{
    EXPECT_TRUE(Peer::null.getHost().empty());
    EXPECT_TRUE(Peer::null.getProtocols().empty());
}

}  // namespace
}  // namespace z2iveroded
