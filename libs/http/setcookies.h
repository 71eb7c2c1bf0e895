// Cookies as a server sets them: SetCookie, one Set-Cookie value with its
// text form and its line of the Netscape cookie-file format; SetCookies, the
// cookies of one response in text order. Values are kept as text; nothing
// is validated, so every text parses into some cookie.
#pragma once

#include "libs/base/array.h"
#include "libs/base/dict.h"
#include "libs/base/imutex.h"
#include "libs/base/string.h"

namespace z2iveroded {
namespace http {

class SetCookie {
public:
    SetCookie() : m_secure(false) {}
    explicit SetCookie(const String& text);

    // Reads "name=value; attribute=value; ..." into this cookie. Resets
    // only the secure flag: a field the text does not mention keeps its
    // value. Attribute names are matched in any letter case; unknown ones
    // are kept under their lower-case name.
    void set(const String& text);
    // The Set-Cookie value: name=value, then the non-empty domain, path and
    // expires, the other attributes shortest name first, secure, max-age.
    String toString() const;
    // The expiry field of the cookie-file line: now plus max-age when there
    // is one, else the expiry date in seconds since the epoch, else "0" (a
    // session cookie, also for an expiry that is not a date).
    String getNetscapeExpire() const;
    // domain, "FALSE", path, secure as "TRUE"/"FALSE", expiry, name, value,
    // joined by tabs, without a line end.
    String toNetscapeFormat() const;

    String getName() const { return m_name; }
    void setName(const String& name) { m_name = name; }
    String getValue() const { return m_value; }
    void setValue(const String& value) { m_value = value; }
    String getPath() const { return m_path; }
    void setPath(const String& path) { m_path = path; }
    String getDomain() const { return m_domain; }
    void setDomain(const String& domain) { m_domain = domain; }
    String getExpires() const { return m_expires; }
    void setExpires(const String& expires) { m_expires = expires; }
    String getMaxAge() const { return m_maxAge; }
    void setMaxAge(const String& maxAge) { m_maxAge = maxAge; }
    bool isSecure() const { return m_secure; }
    void setSecure(bool secure) { m_secure = secure; }

private:
    StringDict<String, NoMutex> m_attributes;
    String m_name;
    String m_value;
    String m_path;
    String m_domain;
    String m_expires;
    String m_maxAge;
    bool m_secure;
};

// Copies share the cookies until one of them changes.
class SetCookies : public Array<SetCookie, NoMutex> {
public:
    using Array<SetCookie, NoMutex>::add;
    // Parses the text into a cookie and appends it.
    void add(const String& text) { add(SetCookie(text)); }
};

}  // namespace http
}  // namespace z2iveroded
