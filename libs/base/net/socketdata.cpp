/*
 * Loads and saves a set of TCP socket options in two forms, one keyed by name and one positional.
 * The method names take the object's side: write fills the fields from a reader, read hands them
 * to a writer. The positional pair must keep the same field order, since its calls pass no key.
 */
#include "libs/base/net/socketdata.h"

#include "libs/base/net/keyedstep.h"

namespace z2iveroded {

namespace {

template <class T>
void readKey(IKeyReader& reader, const char* key, T& field)
{
    // Each key is a step of its own. An absent key leaves the field at its present value, for
    // example the default 90000.
    detail::runKeyedStep(__FILE__, __LINE__, [&] {
        if (reader.exists(key)) {
            reader[key].read(field);
        }
    });
}

}  // namespace

bool SocketData::operator!=(const SocketData& other) const
{
    return m_recvTimeout != other.m_recvTimeout || m_sendTimeout != other.m_sendTimeout ||
           m_noDelay != other.m_noDelay || SelectMethod::Value(m_method) != SelectMethod::Value(other.m_method);
}

void SocketData::write(IKeyReader& reader)
{
    readKey(reader, "recv-timeout", m_recvTimeout);
    readKey(reader, "send-timeout", m_sendTimeout);
    readKey(reader, "nodelay", m_noDelay);
    readKey(reader, "selectmethod", static_cast<ISerialize&>(m_method));
}

void SocketData::read(IKeyWriter& writer) const
{
    writer["recv-timeout"].write(m_recvTimeout);
    writer["send-timeout"].write(m_sendTimeout);
    writer["nodelay"].write(m_noDelay);
    writer["selectmethod"].write(static_cast<const ISerialize&>(m_method));
}

void SocketData::write(IReader& reader)
{
    reader.read(m_recvTimeout);
    reader.read(m_sendTimeout);
    reader.read(m_noDelay);
    reader.read(static_cast<ISerialize&>(m_method));
}

void SocketData::read(IWriter& writer) const
{
    writer.write(m_recvTimeout);
    writer.write(m_sendTimeout);
    writer.write(m_noDelay);
    writer.write(static_cast<const ISerialize&>(m_method));
}

}  // namespace z2iveroded
