/*
 * Turns a stored proxy setting into a connector and moves the setting to and from storage. The
 * write overloads load the object and the read overloads save it, either as a bare sequence of
 * fields or under keys. The keyed form goes through computeType in both directions, so the kind
 * travels there as a word, while the sequence carries it as a number. create then picks the
 * connector class from the address and kind that were loaded.
 */
#include "libs/base/net/proxy.h"

#include "libs/base/net/httpconnectio.h"
#include "libs/base/net/keyedstep.h"
#include "libs/base/net/noproxyio.h"
#include "libs/base/net/socks4io.h"
#include "libs/base/net/socks5io.h"

namespace z2iveroded {

namespace {

// The kinds by the names a stored setting may give them.
struct KindName {
    const char* name;
    Proxy::Type type;
};

// Several names lead to one kind, so a setting loaded as "connect" or "http" is saved again as
// "https", and "no-proxy" or "no" as "none".
const KindName kindNames[] = {
    {"socks4", Proxy::SOCKS4}, {"socks5", Proxy::SOCKS5}, {"connect", Proxy::HTTP},
    {"https", Proxy::HTTP},    {"http", Proxy::HTTP},     {"no-proxy", Proxy::NONE},
    {"no", Proxy::NONE},       {"none", Proxy::NONE},
};

}  // namespace

String Proxy::getTypeString() const
{
    switch (m_type) {
    case SOCKS4:
        return String("socks4");
    case SOCKS5:
        return String("socks5");
    case HTTP:
        return String("https");
    default:
        return String("no");
    }
}

String Proxy::computeType() const
{
    switch (m_type) {
    case SOCKS4:
    case SOCKS5:
    case HTTP:
        return getTypeString();
    case NONE:
        return String("none");
    default:
        return String();
    }
}

void Proxy::computeType(const String& text)
{
    for (const KindName& kind : kindNames) {
        if (text == kind.name) {
            m_type = kind.type;
            return;
        }
    }
}

bool Proxy::operator!=(const Proxy& other) const
{
    return m_type != other.m_type || m_address != other.m_address || m_credentials != other.m_credentials;
}

ProxyIO* Proxy::create() const
{
    ProxyIO* connector;
    if (m_address.empty()) {
        connector = new NoProxyIO();
    } else {
        switch (m_type) {
        case SOCKS4:
            connector = new Socks4IO();
            break;
        case SOCKS5:
            connector = new Socks5IO();
            break;
        case HTTP:
            connector = new HttpConnectIO();
            break;
        default:
            connector = new NoProxyIO();
        }
    }
    connector->setProxy(m_address);
    connector->getCredentials() = m_credentials;
    return connector;
}

void Proxy::write(IReader& reader)
{
    // The number is taken unchecked: a stored 7 becomes a kind outside the enumerators, which
    // create treats like NONE.
    unsigned short type = 0;
    reader.read(type);
    m_type = static_cast<Type>(type);
    // The fields carry no names in this form, so their order must stay the one in which read
    // stores them.
    reader.read(m_address);
    m_credentials.write(reader);
}

void Proxy::read(IWriter& writer) const
{
    writer.write(static_cast<unsigned short>(m_type));
    writer.write(m_address);
    m_credentials.read(writer);
}

void Proxy::write(IKeyReader& reader)
{
    detail::runKeyedStep(__FILE__, __LINE__, [&] {
        // The return leaves only this step, so the keys below are still read. Setting NONE keeps a
        // reused object from holding on to its earlier kind.
        if (!reader.exists("type")) {
            m_type = NONE;
            return;
        }
        String type;
        reader["type"].read(type);
        computeType(type);
    });
    detail::readOptionalKey(reader, "address", [&](const String& value) { m_address = value; }, __FILE__, __LINE__);
    detail::readOptionalKey(reader, "login", [&](const String& value) { m_credentials.setLogin(value); },
                            __FILE__, __LINE__);
    detail::readOptionalKey(reader, "domain", [&](const String& value) { m_credentials.setDomain(value); },
                            __FILE__, __LINE__);
    detail::readOptionalKey(reader, "password", [&](const String& value) { m_credentials.setPassword(value); },
                            __FILE__, __LINE__);
    // Runs last so that the nested block overrides a login, domain or password set by the steps
    // above.
    detail::runKeyedStep(__FILE__, __LINE__, [&] {
        if (reader.exists("credentials")) {
            reader["credentials"].read(m_credentials);
        }
    });
}

void Proxy::read(IKeyWriter& writer) const
{
    writer["type"].write(computeType());
    writer["address"].write(m_address);
    writer["credentials"].write(m_credentials);
}

}  // namespace z2iveroded
