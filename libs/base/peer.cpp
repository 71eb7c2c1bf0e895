/*
 * Splits a peer's text into host part and protocols, joins them again, and orders peers by the
 * two. The loading methods are the ones named write and the saving ones are named read, after what
 * happens to the reader or writer. Both text forms rely on ":" as the separator.
 */
#include "libs/base/peer.h"

#include "libs/base/stringaddition.h"

namespace z2iveroded {

Peer::Peer(const String& text)
{
    setString(text);
}

void Peer::setString(const String& text)
{
    CharSplitter fields(text.trim(), ':');
    // Without a ":" the whole text is the host part, and no separator is added to it.
    if (fields.length() <= 1) {
        m_host = fields.next();
        return;
    }
    // Taken in a statement of its own, because two next() calls in one expression could run in
    // either order. "h:80:a:b" gives the host part "h:80" and the protocols "a" and "b".
    String host = fields.next();
    m_host = host + ':' + fields.next();
    appendProtocols(fields);
}

void Peer::appendProtocols(CharSplitter& fields)
{
    while (fields.valid()) {
        m_protocols.add(fields.next());
    }
}

String Peer::joinProtocols() const
{
    String joined;
    for (auto it = m_protocols.begin(); it != m_protocols.end(); ++it) {
        if (it != m_protocols.begin()) {
            joined.append(':');
        }
        joined.append(*it);
    }
    return joined;
}

String Peer::toString() const
{
    if (m_protocols.empty()) {
        return m_host;
    }
    return m_host + ':' + joinProtocols();
}

bool Peer::operator==(const Peer& other) const
{
    return m_host == other.m_host && !(m_protocols != other.m_protocols);
}

bool Peer::operator<(const Peer& other) const
{
    if (m_host < other.m_host) {
        return true;
    }
    if (m_host > other.m_host) {
        return false;
    }
    return m_protocols < other.m_protocols;
}

bool Peer::operator>(const Peer& other) const
{
    if (m_host > other.m_host) {
        return true;
    }
    if (m_host < other.m_host) {
        return false;
    }
    return m_protocols > other.m_protocols;
}

void Peer::write(IReader& reader)
{
    reader.read(m_host);
    String protocols;
    reader.read(protocols);
    // An empty string stands for no protocols and adds no entry.
    if (!protocols.empty()) {
        CharSplitter fields(protocols, ':');
        appendProtocols(fields);
    }
}

void Peer::read(IWriter& writer) const
{
    // The host goes first, in the order in which the stream loader reads the two strings.
    writer.write(m_host);
    writer.write(joinProtocols());
}

void Peer::write(IKeyReader& reader)
{
    String text;
    reader["peer"].read(text);
    setString(text);
}

void Peer::read(IKeyWriter& writer) const
{
    writer["peer"].write(toString());
}

}  // namespace z2iveroded
