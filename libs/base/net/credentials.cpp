/*
 * Splits and joins account names and moves the three fields to and from storage. The write()
 * methods load the fields from a reader and the read() methods store them to a writer. The
 * positional forms carry no names, so both must keep the order login, password, domain.
 */
#include "libs/base/net/credentials.h"

#include "libs/base/base64.h"
#include "libs/base/net/keyedstep.h"

namespace z2iveroded {

Credentials::Credentials(const String& token)
{
    String text(Base64::decode(token));
    unsigned int colon = text.find(':');
    if (colon == String::npos) {
        // The fields are still empty here, which is the result for a token without a colon.
        return;
    }
    // Only the first colon separates, so a password may hold more: "ann:a:b" gives the password
    // "a:b".
    m_password = text.substr(colon + 1);
    String user = text.substr(0, colon);
    unsigned int at = user.find('@');
    unsigned int backslash = user.find('\\');
    // "@" is tested first here, the reverse of setDomainLogin(): "a\b@c" gives login "a\b" and
    // domain "c", while there it gives domain "a" and login "b@c".
    if (at != String::npos) {
        m_login = user.substr(0, at);
        m_domain = user.substr(at + 1);
    } else if (backslash != String::npos) {
        m_domain = user.substr(0, backslash);
        m_login = user.substr(backslash + 1);
    } else {
        m_login = user;
    }
}

String Credentials::getDomainLogin(bool at) const
{
    if (m_domain.empty()) {
        return m_login;
    }
    return at ? String(m_login + '@' + m_domain) : String(m_domain + '\\' + m_login);
}

void Credentials::setDomainLogin(const String& name)
{
    unsigned int backslash = name.find('\\');
    unsigned int at = name.find('@');
    if (backslash != String::npos) {
        m_domain = name.substr(0, backslash);
        m_login = name.substr(backslash + 1);
    } else if (at != String::npos) {
        m_login = name.substr(0, at);
        m_domain = name.substr(at + 1);
    } else {
        // The domain is left as it was, so a plain name stays in the domain set before.
        m_login = name;
    }
}

String Credentials::toString() const
{
    return getDomainLogin(false) + ':' + m_password;
}

bool Credentials::operator==(const Credentials& other) const
{
    return m_login == other.m_login && m_password == other.m_password && m_domain == other.m_domain;
}

void Credentials::write(IReader& reader)
{
    reader.read(m_login);
    reader.read(m_password);
    reader.read(m_domain);
}

void Credentials::read(IWriter& writer) const
{
    writer.write(m_login);
    writer.write(m_password);
    writer.write(m_domain);
}

void Credentials::write(IKeyReader& reader)
{
    // Builds a setter that holds a reference to the field, so a value goes straight into this
    // object when its key is read.
    auto into = [](String& field) { return [&field](const String& value) { field = value; }; };
    detail::readOptionalKey(reader, "login", into(m_login), __FILE__, __LINE__);
    detail::readOptionalKey(reader, "password", into(m_password), __FILE__, __LINE__);
    detail::readOptionalKey(reader, "domain", into(m_domain), __FILE__, __LINE__);
    // "mediation" also names the domain, and wins over "domain".
    detail::readOptionalKey(reader, "mediation", into(m_domain), __FILE__, __LINE__);
}

void Credentials::read(IKeyWriter& writer) const
{
    writer["login"].write(m_login);
    writer["password"].write(m_password);
    // The domain is stored under this key alone; "mediation" is accepted on loading but not
    // written.
    writer["domain"].write(m_domain);
}

}  // namespace z2iveroded
