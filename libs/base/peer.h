// A remote party named as text: a host part (host, ":" and port) and a list
// of protocol names, written together as host:port:proto1:proto2... It only
// splits and joins text; it classifies and checks nothing.
#pragma once

#include "libs/base/array.h"
#include "libs/base/imutex.h"
#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

class Peer : public ISerialize {
public:
    // The process-wide empty peer.
    static Peer null;

    Peer() = default;
    explicit Peer(const String& text);

    // Trims the text and splits it at ":": the first two fields become the
    // host part, every further field (empty ones too) is appended to the
    // protocols, which are not cleared first.
    void setString(const String& text);

    String getHost() const { return m_host; }
    Array<String, NoMutex>& getProtocols() { return m_protocols; }
    const Array<String, NoMutex>& getProtocols() const { return m_protocols; }

    // The host part, then ":" and each protocol.
    String toString() const;

    bool operator==(const Peer& other) const;
    bool operator!=(const Peer& other) const { return !(*this == other); }
    // By host in String order (shorter first), then by protocol list.
    bool operator<(const Peer& other) const;
    bool operator>(const Peer& other) const;

    // Stream form: the host, then the protocols joined by ":". Loading
    // appends the protocols read.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;
    // Keyed form: toString() under "peer"; loading applies setString.
    void write(IKeyReader& reader) override;
    void read(IKeyWriter& writer) const override;

private:
    void appendProtocols(CharSplitter& fields);
    String joinProtocols() const;

    String m_host;
    Array<String, NoMutex> m_protocols;
};

}  // namespace z2iveroded
