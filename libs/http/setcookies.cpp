/*
 * Splits one Set-Cookie text into fields and writes those fields out again in two forms. What set
 * or the setters stored is what toString and toNetscapeFormat read. The cookie-file line takes its
 * expiry from getNetscapeExpire, which reads the clock when there is a max-age, so the same cookie
 * can give a different line later.
 */
#include "libs/http/setcookies.h"

#include "libs/base/datetime.h"
#include "libs/http/httpdate.h"

namespace z2iveroded {
namespace http {

SetCookie::SetCookie(const String& text) : SetCookie()
{
    set(text);
}

void SetCookie::set(const String& text)
{
    m_secure = false;
    CharSplitter pieces(text, ';');
    bool first = true;
    while (pieces.valid()) {
        String piece = pieces.next();
        // The split is at the first "=": "a=b=c" gives the name "a" and the value "b=c". A piece
        // without "=" is all name.
        unsigned int equal = piece.find('=');
        String name = (equal == String::npos ? piece : piece.range(0, equal)).trim();
        String value = equal == String::npos ? String() : piece.substr(equal + 1).trim();
        // Position decides, not the name: in "path=1; path=/x" the first piece sets m_name and
        // m_value, the second m_path.
        if (first) {
            m_name = name;
            m_value = value;
            first = false;
            continue;
        }
        String lower = name.lower();
        if (lower == "domain") {
            m_domain = value;
        } else if (lower == "path") {
            m_path = value;
        } else if (lower == "expires") {
            m_expires = value;
        } else if (lower == "max-age") {
            m_maxAge = value;
        } else if (lower == "secure") {
            m_secure = true;
        } else {
            m_attributes.insert(lower, value);
        }
    }
}

String SetCookie::toString() const
{
    String text;
    text.append(m_name, '=', m_value);
    if (!m_domain.empty()) {
        text.append("; domain=", m_domain);
    }
    if (!m_path.empty()) {
        text.append("; path=", m_path);
    }
    if (!m_expires.empty()) {
        text.append("; expires=\"", m_expires, '"');
    }
    for (const auto& item : m_attributes) {
        text.append("; ", item.key);
        if (!item.value.empty()) {
            text.append("=\"", item.value, '"');
        }
    }
    if (m_secure) {
        text.append("; secure");
    }
    if (!m_maxAge.empty()) {
        text.append("; max-age=", m_maxAge);
    }
    return text;
}

String SetCookie::getNetscapeExpire() const
{
    if (!m_maxAge.empty()) {
        unsigned long now = DateTime::getTimeSecond();
        // With the clock at 1000, a max-age of "60" gives "1060" and expires is not looked at. The
        // namespace is spelled out because the member toString hides the free function here.
        return z2iveroded::toString(now + toUint64(m_maxAge, 10));
    }
    if (m_expires.empty()) {
        return String("0");
    }
    HttpDate date(m_expires);
    if (date.isNull()) {
        // Not a date: a session cookie rather than a line libcurl drops.
        return String("0");
    }
    return z2iveroded::toString(static_cast<unsigned long>(date.toEpoch()));
}

String SetCookie::toNetscapeFormat() const
{
    String line;
    line.append(m_domain, "\tFALSE\t", m_path, '\t');
    line.append(m_secure ? "TRUE\t" : "FALSE\t", getNetscapeExpire(), '\t');
    line.append(m_name, '\t', m_value);
    return line;
}

}  // namespace http
}  // namespace z2iveroded
