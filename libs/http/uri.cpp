/*
 * Splits a URI text into parts with one regular expression, lets the parts be changed and joins
 * them again. The query is not kept as text: parseQuery turns it into parameters and getQuery
 * rebuilds it from them. For this m_keys holds the order and m_parameters the values, and both
 * must name the same parameters. The setters of scheme, authority and path run check before they
 * store. Percent-coding stands apart in encode and decode, which neither parse nor getFullUri
 * calls.
 */
#include "libs/http/uri.h"

#include "libs/base/log.h"
#include "libs/http/growingtext.h"
#include "libs/regex/matcher.h"
#include "libs/regex/pattern.h"

#include <algorithm>
#include <array>
#include <memory>

namespace z2iveroded {
namespace http {

namespace {

// Groups: 2 scheme, 4 authority, 5 path, 7 query, 9 fragment.
const char* const uriPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";
const char* const escapePattern = "%([A-Fa-f0-9]{2})";

// The static is initialised once, on the first call, even when several threads arrive together;
// parse relies on this to share one compiled pattern.
const regex::Pattern& compiledUriPattern()
{
    static const std::unique_ptr<regex::Pattern> pattern(regex::Pattern::compile(String(uriPattern), 0));
    return *pattern;
}

constexpr std::array<bool, 256> unreservedTable()
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.' || c == '~';
    }
    return table;
}

constexpr std::array<bool, 256> unreserved = unreservedTable();

std::array<bool, 256> byteSet(const String& bytes)
{
    std::array<bool, 256> set{};
    for (unsigned int i = 0; i < bytes.length(); ++i) {
        // Without the cast, a byte above 0x7F would be a negative index where char is signed.
        set[static_cast<unsigned char>(bytes[i])] = true;
    }
    return set;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds upper case to lower: "F" becomes "f", 5 past "a", so 15. The argument
    // must be a hexadecimal digit, which decode ensures by passing only what escapePattern
    // matched.
    return (c | 0x20) - 'a' + 10;
}

}  // namespace

Uri Uri::parse(const String& text)
{
    // The texts that the pattern refuses are told in one pass: the
    // pattern's own failure would try every end of the authority again.
    const unsigned int fragment = text.find('#');
    // The fragment group is the one built on ".", which stops at a line end; the other groups
    // exclude only separators and so take CR and LF.
    const bool lineEndInFragment = fragment != String::npos && text.findFirstOf("\r\n", fragment + 1) != String::npos;
    std::unique_ptr<regex::Matcher> matcher(lineEndInFragment ? nullptr : compiledUriPattern().createMatcher(text));
    if (!matcher || !matcher->matches()) {
        log(LOG_ERROR, "Uri", "parse", String("Invalid uri: ") + text);
        throw UriComponentException("UriComponentException", __FILE__, __LINE__);
    }
    Uri uri;
    uri.m_scheme = matcher->getGroup(2);
    uri.m_authority = matcher->getGroup(4);
    uri.m_path = matcher->getGroup(5);
    uri.parseQuery(matcher->getGroup(7));
    uri.m_fragment = matcher->getGroup(9);
    return uri;
}

void Uri::check(const String& part, const char* forbidden, const char* function, const char* what)
{
    if (part.findFirstOf(forbidden) != String::npos) {
        log(LOG_ERROR, "Uri", function, String(what) + part);
        throw UriComponentException("UriComponentException", __FILE__, __LINE__);
    }
}

void Uri::setScheme(const String& scheme)
{
    check(scheme, ":/?#", "setScheme", "Invalid scheme: ");
    m_scheme = scheme;
}

void Uri::setAuthority(const String& authority)
{
    check(authority, "/?#", "setAuthority", "Invalid authority: ");
    m_authority = authority;
    // Without the slash, authority "host" and path "a/b" would compose to "//hosta/b", which
    // parses back with the authority "hosta". An empty path needs none.
    if (!m_path.empty() && !m_path.starts('/')) {
        m_path = String('/') + m_path;
    }
}

void Uri::setPath(const String& path)
{
    check(path, "?#", "setPath", "Invalid path: ");
    // With an authority, an empty path also becomes "/" here, whereas parse leaves the path after
    // a bare authority empty.
    m_path = !m_authority.empty() && !path.starts('/') ? String(String('/') + path) : path;
}

void Uri::setParameter(const String& name, const String& value)
{
    auto found = m_parameters.find(name);
    if (found == m_parameters.end()) {
        m_keys.push_back(name);
        m_parameters.emplace(name, value);
    } else {
        found->second = value;
    }
}

String Uri::getParameter(const String& name) const
{
    auto found = m_parameters.find(name);
    return found == m_parameters.end() ? String() : found->second;
}

void Uri::delParameter(const String& name)
{
    // A name is in m_keys exactly when it is in m_parameters, so after a successful erase the find
    // cannot miss; erasing at end() would be undefined behaviour.
    if (m_parameters.erase(name) != 0) {
        m_keys.erase(std::find(m_keys.begin(), m_keys.end(), name));
    }
}

void Uri::parseQuery(const String& text)
{
    m_keys.clear();
    m_parameters.clear();
    if (text.empty()) {
        return;
    }
    CharSplitter pieces(text, '&');
    while (pieces.valid()) {
        String piece = pieces.next();
        unsigned int equal = piece.find('=');
        if (equal == String::npos) {
            setParameter(piece, String());
        } else {
            // Repeated names fall under setParameter's rule: "a=1&b=2&a=3" ends as a=3, then b=2.
            setParameter(piece.range(0, equal), piece.substr(equal + 1));
        }
    }
}

String Uri::getQuery() const
{
    String query;
    bool first = true;
    for (const String& name : m_keys) {
        detail::appendGrowing(query, first ? "" : "&", name);
        first = false;
        const String& value = m_parameters.at(name);
        // "b" and "b=" are both stored with an empty value, so a query read as "a=1&b=" is written
        // as "a=1&b".
        if (!value.empty()) {
            detail::appendGrowing(query, "=", value);
        }
    }
    return query;
}

String Uri::getFullUri() const
{
    String uri;
    if (!m_scheme.empty()) {
        uri.append(m_scheme, ':');
    }
    if (!m_authority.empty()) {
        uri.append("//", m_authority);
    }
    uri.append(m_path);
    // The test is on the names, so a text ending in a bare "?" parses to no parameters and is
    // composed without it.
    if (!m_keys.empty()) {
        uri.append('?', getQuery());
    }
    if (!m_fragment.empty()) {
        uri.append('#', m_fragment);
    }
    return uri;
}

bool Uri::isUnreservedChar(unsigned char c)
{
    return unreserved[c];
}

String Uri::encode(const String& text)
{
    return encode(text, String(), String());
}

String Uri::encode(const String& text, const String& keep, const String& drop)
{
    static const char digits[] = "0123456789ABCDEF";
    std::array<bool, 256> copied = unreserved;
    for (unsigned int i = 0; i < keep.length(); ++i) {
        copied[static_cast<unsigned char>(keep[i])] = true;
    }
    const std::array<bool, 256> dropped = byteSet(drop);

    const unsigned int n = text.length();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.array());
    unsigned long size = 0;
    for (unsigned int i = 0; i < n; ++i) {
        // This count must follow the same rule as the writing loop below, drop before copy, or the
        // writes would run past the reserved bytes. For "a b/c" with "/" kept it is 1+3+1+1+1 = 7,
        // the length of "a%20b/c".
        size += dropped[in[i]] ? 0 : copied[in[i]] ? 1 : 3;
    }
    if (size == 0) {
        return String();
    }
    String out;
    char* write = out.reserve(static_cast<unsigned int>(size));
    char* const first = write;
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        if (dropped[c]) {
            continue;
        }
        if (copied[c]) {
            *write++ = static_cast<char>(c);
        } else {
            write[0] = '%';
            // The high half of the byte comes first: 0xE9 gives 14 and 9, written "%E9". The shift
            // needs c unsigned to stay within digits.
            write[1] = digits[c >> 4];
            write[2] = digits[c & 0x0F];
            write += 3;
        }
    }
    out.resize(static_cast<unsigned int>(write - first));
    return out;
}

String Uri::decode(const String& text)
{
    std::unique_ptr<regex::Pattern> pattern(regex::Pattern::compile(String(escapePattern), 0));
    std::unique_ptr<regex::Matcher> matcher(pattern->createMatcher(text));
    if (!matcher->findFirstMatch()) {
        return text;
    }
    String out;
    // Index of the first input byte not yet handled; the text between two escapes is appended in
    // one go from here.
    unsigned int copied = 0;
    do {
        const unsigned int start = static_cast<unsigned int>(matcher->getStartingIndex(0));
        const unsigned int end = static_cast<unsigned int>(matcher->getEndingIndex(0));
        out.append(text.array() + copied, start - copied);
        // In "a%2Fb" the match spans 1 to 4: "a" is copied, 2 * 16 + 15 = 47 gives "/", and the
        // tail "b" follows after the loop. Decoded bytes go to out and are not searched again, so
        // "%252F" gives "%2F".
        out.append(static_cast<char>(hexValue(text[start + 1]) * 16 + hexValue(text[start + 2])));
        copied = end;
    } while (matcher->findNextMatch());
    out.append(text.array() + copied, text.length() - copied);
    return out;
}

}  // namespace http
}  // namespace z2iveroded
