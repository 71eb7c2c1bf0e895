// An account: login, password (held in clear) and an optional domain. Joins
// and splits the combined user names "login@domain" and "domain\login",
// reads the token of HTTP Basic authentication, and stores itself
// positionally (login, password, domain) or under the keys "login",
// "password" and "domain".
#pragma once

#include "libs/base/serialize.h"
#include "libs/base/string.h"

namespace z2iveroded {

class Credentials : public ISerialize {
public:
    Credentials() = default;
    Credentials(const String& login, const String& password, const String& domain)
        : m_login(login), m_password(password), m_domain(domain)
    {
    }
    // From a Basic token: the Base64 of "user:password", the user being
    // "login@domain", "domain\login" or a login alone (split at the first
    // "@" before the first "\"). A text without ":" gives empty credentials.
    explicit Credentials(const String& token);
    Credentials(const Credentials&) = default;
    Credentials& operator=(const Credentials&) = default;
    ~Credentials() override = default;

    String getLogin() const { return m_login; }
    String getPassword() const { return m_password; }
    String getDomain() const { return m_domain; }
    void setLogin(const String& login) { m_login = login; }
    void setPassword(const String& password) { m_password = password; }
    void setDomain(const String& domain) { m_domain = domain; }

    // The login alone without a domain; else "login@domain" when at is
    // set, "domain\login" when not.
    String getDomainLogin(bool at) const;
    // Splits a combined user name at its first "\" (domain before), else at
    // its first "@" (domain after); a plain name replaces only the login.
    // The password stays.
    void setDomainLogin(const String& name);
    // "domain\login:password", or "login:password" without a domain.
    String toString() const;

    bool empty() const { return m_login.empty() && m_password.empty() && m_domain.empty(); }
    bool operator==(const Credentials& other) const;
    bool operator!=(const Credentials& other) const { return !(*this == other); }

    // Keyed loading reads "login", "password", "domain", then "mediation"
    // (into the domain), each on its own: a missing key leaves its field,
    // and a failing one is traced and skipped.
    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    String m_login;
    String m_password;
    String m_domain;
};

}  // namespace z2iveroded
