/*
 * Reads the parts of an HTTP response header out of its raw text on demand and writes changed
 * parts back. Every part is a value with a state: a getter extracts while the state is
 * NotExtracted and otherwise returns the stored value. Setters and removers leave the text alone
 * until toString puts the changes in and moves the state on to Cached or Absent. The const methods
 * alter this shared cache and the text, so even two readers of one object need outside locking.
 */
#include "libs/http/response.h"

namespace z2iveroded {
namespace http {

namespace {

bool isDigit(char c)
{
    // Unlike the C library's isdigit, this ignores the locale and takes negative char values.
    return c >= '0' && c <= '9';
}

}  // namespace

// --- Extraction ------------------------------------------------------------

unsigned int ResponseHeader::codeStart(const char* className) const
{
    const String& text = rawText();
    unsigned int space = text.find(' ');
    if (space == String::npos) {
        // Raises EBadHeader, so a missing space never reaches the addition below.
        badHeader(className, "extractResponseCode", __FILE__, __LINE__);
    }
    // In "HTTP/1.1  200 OK" the first space is at 8; the search starts at 9 and moves on to 10.
    unsigned int start = space + 1;
    while (text[start] == ' ') {
        ++start;
    }
    return start;
}

void ResponseHeader::_extractVersion() const
{
    const String& text = rawText();
    unsigned int space = text.find(' ');
    if (space == String::npos) {
        badHeader("http.ResponseHeader", "extractResponseCode", __FILE__, __LINE__);
    }
    // Everything before the first space, "HTTP/1.1" in "HTTP/1.1 200 OK".
    m_version.m_value = text.substr(0, space);
    m_version.m_state = Cached;
}

void ResponseHeader::_extractResponseCode() const
{
    unsigned int start = codeStart("http.Response");
    m_responseCode.m_value = toUint32(rawText().substr(start), 10);
    // The state changes last: if an exception leaves this method earlier, the part stays
    // NotExtracted and the next call tries again.
    m_responseCode.m_state = Cached;
}

void ResponseHeader::extractCookies(SpecialType type, TemplateAttribute<SetCookies>& cookies) const
{
    const String& name = types().m_specialTypes[type].m_lower;
    // Gathered in a local list so that an exception halfway leaves the cached value and its state
    // as they were.
    SetCookies list;
    unsigned int pos = 0;
    while (pos != String::npos) {
        String value = getAttribute(name, pos);
        // getAttribute moves pos along, which lets the loop find repeated fields. An empty value
        // ends the search just as a missing field does.
        if (value.empty()) {
            break;
        }
        list.add(value);
    }
    cookies.m_value = list;
    // Absent records that the search was made, so later getters do not scan the text again. The
    // empty list is stored as well, replacing cookies left from an earlier text.
    cookies.m_state = list.empty() ? Absent : Cached;
}

void ResponseHeader::_extractSetCookies() const
{
    extractCookies(SET_COOKIE, m_setCookies);
}

void ResponseHeader::_extractSetCookies2() const
{
    extractCookies(SET_COOKIE2, m_setCookies2);
}

void ResponseHeader::_extractETag() const
{
    // Needed as an argument, but not used for a second search: one ETag is read.
    unsigned int pos = 0;
    String value = getAttribute(types().m_specialTypes[ETAG].m_lower, pos);
    // No tag reads as the default one, not as the tag of an earlier text.
    m_etag.m_value = value.empty() ? ETag() : ETag(value);
    m_etag.m_state = value.empty() ? Absent : Cached;
}

// --- Accessors -------------------------------------------------------------

String ResponseHeader::getVersion() const
{
    if (m_version.m_state == NotExtracted) {
        _extractVersion();
    }
    return m_version.m_value;
}

unsigned int ResponseHeader::getResponseCode() const
{
    // After setResponseCode the state is no longer NotExtracted, so the new code is returned
    // before toString has written it.
    if (m_responseCode.m_state == NotExtracted) {
        _extractResponseCode();
    }
    return m_responseCode.m_value;
}

SetCookies ResponseHeader::getSetCookies() const
{
    if (m_setCookies.m_state == NotExtracted) {
        _extractSetCookies();
    }
    return m_setCookies.m_value;
}

SetCookies ResponseHeader::getSetCookies2() const
{
    if (m_setCookies2.m_state == NotExtracted) {
        _extractSetCookies2();
    }
    return m_setCookies2.m_value;
}

ETag ResponseHeader::getETag() const
{
    if (m_etag.m_state == NotExtracted) {
        _extractETag();
    }
    return m_etag.m_value;
}

void ResponseHeader::setResponseCode(unsigned int code)
{
    // The status line is not looked at here; one without a space raises EBadHeader later, in
    // toString.
    m_responseCode.set(code);
}

void ResponseHeader::setSetCookies(const SetCookies& cookies)
{
    // Replaces the whole list; to add one cookie, get the list, extend it and set it again.
    m_setCookies.set(cookies);
}

void ResponseHeader::removeSetCookies()
{
    m_setCookies.remove();
}

void ResponseHeader::setSetCookies2(const SetCookies& cookies)
{
    m_setCookies2.set(cookies);
}

void ResponseHeader::removeSetCookies2()
{
    m_setCookies2.remove();
}

void ResponseHeader::setETag(const ETag& tag)
{
    m_etag.set(tag);
}

void ResponseHeader::removeETag()
{
    m_etag.remove();
}

// --- Printing --------------------------------------------------------------

void ResponseHeader::writeResponseCode() const
{
    unsigned int start = codeStart("http.ResponseHeader");
    // The code ends at its last digit, so a status line without a reason
    // phrase keeps its line end and the lines after it.
    const String& text = rawText();
    // In "HTTP/1.1 200 OK" start is 9 and end 12. Without digits end equals start, and the code is
    // inserted there.
    unsigned int end = start;
    while (end < text.length() && isDigit(text[end])) {
        ++end;
    }
    setRawText(text.replaceBetween(start, end, z2iveroded::toString(m_responseCode.m_value)));
    m_responseCode.m_state = Cached;
}

void ResponseHeader::writeCookies(SpecialType type, TemplateAttribute<SetCookies>& cookies) const
{
    const TypeContext& field = types().m_specialTypes[type];
    if (cookies.m_state == Set) {
        // The old fields must go first; removing after the loop would hit the lines just added. An
        // empty list therefore leaves the header without such fields.
        removeAttribute(field.m_lower);
        const SetCookies& list = cookies.m_value;  // read without unsharing
        for (const SetCookie& cookie : list) {
            addAttribute(field.m_name, cookie.toString());
        }
        // No longer Set, so a second toString does not rewrite the fields.
        cookies.m_state = Cached;
    } else if (cookies.m_state == Remove) {
        removeAttribute(field.m_lower);
        cookies.m_state = Absent;
    }
}

String ResponseHeader::toString() const
{
    if (m_responseCode.m_state == Set) {
        writeResponseCode();
    }
    writeCookies(SET_COOKIE, m_setCookies);
    writeCookies(SET_COOKIE2, m_setCookies2);
    const TypeContext& etag = types().m_specialTypes[ETAG];
    if (m_etag.m_state == Set) {
        // An ETag is a single field, so it is set in one call instead of being removed and added
        // like the cookies.
        setAttribute(etag.m_lower, etag.m_name, m_etag.m_value.toString());
        m_etag.m_state = Cached;
    } else if (m_etag.m_state == Remove) {
        removeAttribute(etag.m_lower);
        m_etag.m_state = Absent;
    }
    // Comes last because it returns the text, which must already hold the changes made above.
    return Header::toString();
}

void ResponseHeader::clear()
{
    // Resetting the states also drops changes not yet written. The old values stay in memory until
    // the next extraction overwrites them, so a new cached part needs its own reset here.
    m_version.m_state = NotExtracted;
    m_responseCode.m_state = NotExtracted;
    m_setCookies.m_state = NotExtracted;
    m_setCookies2.m_state = NotExtracted;
    m_etag.m_state = NotExtracted;
    Header::clear();
}

}  // namespace http
}  // namespace z2iveroded
