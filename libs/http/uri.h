// The URI value: scheme, authority, path, query parameters and fragment,
// split from a text by the regular expression of RFC 3986 (appendix B),
// changed part by part and composed again. Parts and parameters are kept
// and composed exactly as written: only encode and decode percent-encode
// and percent-decode. A Uri has no lock; parse, encode and decode may run
// on several threads at once.
#pragma once

#include "libs/base/string.h"
#include "libs/http/exceptions.h"

#include <map>
#include <vector>

namespace z2iveroded {
namespace http {

class Uri {
public:
    Uri() = default;

    // The parts of the text. Every text matches but one whose fragment
    // (what follows the first "#") holds a CR or LF, whatever else the
    // text holds: that raises UriComponentException after an ERROR line
    // "Invalid uri: ". Either way in time in step with the text's length.
    static Uri parse(const String& text);

    String getScheme() const { return m_scheme; }
    String getAuthority() const { return m_authority; }
    String getPath() const { return m_path; }
    String getFragment() const { return m_fragment; }

    // Each refuses a text holding a byte that would end its part (for the
    // scheme ":/?#", the authority "/?#", the path "?#") with an ERROR line
    // and UriComponentException, leaving the Uri unchanged. With both an
    // authority and a path, the path is made to begin with "/".
    void setScheme(const String& scheme);
    void setAuthority(const String& authority);
    void setPath(const String& path);
    void setFragment(const String& fragment) { m_fragment = fragment; }

    // A new name goes last in the query; a name set again keeps its place
    // and takes the new value. Names are case-sensitive.
    void setParameter(const String& name, const String& value);
    // Empty when the name is absent (as when its value is empty).
    String getParameter(const String& name) const;
    void delParameter(const String& name);
    // Replaces every parameter by those of a query text ("a=1&b"), taken
    // as written.
    void parseQuery(const String& text);

    // "name=value" joined by "&"; a parameter with an empty value is its
    // name alone.
    String getQuery() const;
    // scheme ":", "//" authority, path, "?" query, "#" fragment, each part
    // only when it is not empty (the path always).
    String getFullUri() const;

    // Percent-encodes every byte that is not unreserved, writing "%" and
    // two upper-case hexadecimal digits; bytes of keep are copied and bytes
    // of drop left out (drop wins).
    static String encode(const String& text);
    static String encode(const String& text, const String& keep, const String& drop);
    // Replaces every "%" followed by two hexadecimal digits by its byte,
    // left to right, once; everything else stays as it is.
    static String decode(const String& text);
    // ASCII letters, digits and "-", "_", ".", "~".
    static bool isUnreservedChar(unsigned char c);

private:
    // The part refused for any byte of forbidden: ERROR line and exception.
    static void check(const String& part, const char* forbidden, const char* function, const char* what);

    String m_scheme;
    String m_authority;
    String m_path;
    std::vector<String> m_keys;
    std::map<String, String> m_parameters;
    String m_fragment;
};

}  // namespace http
}  // namespace z2iveroded
