/*
 * Finds the end of a message header in incoming data, keeps its text, and searches and edits the
 * fields in that text. Incoming bytes pass through parse(), directly or line by line from load(),
 * and take() replaces the old text and forgets the cached fields. Lookups go through findField()
 * and findValue(); typed getters store the result with a state, and typed setters change only that
 * state and value. toString() then carries pending changes into the text, so raw text read before
 * it may lag behind the typed views.
 */
#include "libs/http/header.h"

#include "libs/base/io.h"
#include "libs/base/log.h"
#include "libs/http/growingtext.h"

namespace z2iveroded {
namespace http {

namespace {

// The longest header that load() reads, its lines together.
constexpr unsigned int maxHeaderLength = 1048576;

// Indexed by Header::Type, so the order must follow the enum exactly. A missing last entry would
// still compile and leave a null pointer for fill() to read.
const char* const typeNames[Header::TYPE_COUNT] = {
    "Accept",
    "Accept-Charset",
    "Accept-Encoding",
    "Accept-Language",
    "Accept-Ranges",
    "Access-Control-Request-Method",
    "",
    "Authorization",
    "Cache-Control",
    "Connection",
    "Content-Disposition",
    "Content-Encoding",
    "Content-Location",
    "Content-Security-Policy",
    "Content-Type",
    "Date",
    "Destination",
    "Expires",
    "Host",
    "If-Modified-Since",
    "If-Match",
    "If-None-Match",
    "Last-Modified",
    "Location",
    "Max-Forwards",
    "Origin",
    "Pragma",
    "Proxy-Authorization",
    "Proxy-Connection",
    "Referer",
    "Refresh",
    "Server",
    "SOAPAction",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
    "User-Agent",
    "Via",
    "X-Forwarded-Server",
    "X-Forwarded-Host",
    "X-Forwarded-For",
    "X-Forwarded-Proto",
    "X-Nuvora-ConnId",
    "X-Nuvora-Gateway",
    "X-Nuvora-Hostname",
    "X-Nuvora-JSParse",
    "X-Nuvora-Orgname",
    "X-Nuvora-Protocol",
    "X-Nuvora-PreserveHost",
    "X-Nuvora-PreserveWWWAuthenticate",
    "X-Nuvora-Ticket",
    "X-Nuvora-ticket64",
    "X-Nuvora-SmbServer",
    "X-Nuvora-Syncml",
    "X-Nuvora-Service",
    "X-Nuvora-Rewrite",
    "X-MicrosoftAjax",
    "X-Nuvora-Webdav",
    "Uncompressed-Content-Length",
    "SSL-CLIENT-S-DN-CN",
    "SSL-CLIENT-VERIFY",
    "X-Nuvora-CleanRoomRecord",
};

// Indexed by Header::MultiType, in the same order as the enum.
const char* const multiTypeNames[Header::MULTI_TYPE_COUNT] = {
    "Proxy-Authenticate",
    "WWW-Authenticate",
};

const char* const specialTypeNames[Header::SPECIAL_TYPE_COUNT] = {
    "Content-Length", "Cookie", "ETag", "Set-Cookie", "Set-Cookie2",
};

// Stores the spelling used for writing and the lower-case twin that the case-blind search takes as
// its needle.
void fill(Header::TypeContext& context, const char* name)
{
    String written = global(name);
    context.set(written, written.lower());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of the first blank line at or after start (just after "\r\n\r\n"
// or "\n\n"), or npos. Each position tries the CRLF marker first.
unsigned int findHeaderEnd(const char* bytes, unsigned int n, unsigned int start, bool& crlf)
{
    // The loop bound n - 2 is unsigned and would wrap for shorter input.
    if (n < 2) {
        return String::npos;
    }
    for (unsigned int p = start; p <= n - 2; ++p) {
        // The length test guards the four-byte look-ahead near the end of the data. In
        // "A\r\n\r\nB" the marker starts at 1 and the result is 5, the position of "B".
        if (p + 4 <= n && bytes[p] == '\r' && bytes[p + 1] == '\n' && bytes[p + 2] == '\r' &&
            bytes[p + 3] == '\n') {
            crlf = true;
            return p + 4;
        }
        if (bytes[p] == '\n' && bytes[p + 1] == '\n') {
            crlf = false;
            return p + 2;
        }
    }
    return String::npos;
}

}  // namespace

Header::TypeContexts::TypeContexts()
{
    for (int t = 0; t < TYPE_COUNT; ++t) {
        fill(m_types[t], typeNames[t]);
    }
    for (int t = 0; t < MULTI_TYPE_COUNT; ++t) {
        fill(m_multiTypes[t], multiTypeNames[t]);
    }
    for (int t = 0; t < SPECIAL_TYPE_COUNT; ++t) {
        fill(m_specialTypes[t], specialTypeNames[t]);
    }
}

const Header::TypeContexts& Header::types()
{
    // A local static is built once, at the first call; threads that arrive during the construction
    // wait for it.
    static const TypeContexts ms_types;
    return ms_types;
}

// The text starts without an end marker. cutLineEnd() copes with that, so a first addAttribute()
// of Host with value a gives "Host: a\r\n\r\n".
Header::Header() : m_header(), m_crlf(true) {}

Header::Header(const String& text) : m_header(), m_crlf(true)
{
    unsigned int n = text.length();
    // The length is tested first because n - 4 is unsigned and would wrap for a shorter text.
    if (n < 4 || text.find('\n', n - 4) == String::npos) {
        log(LOG_TRACE, "http.Header", "Header", String("bad header: ") + text);
        throw EBadHeader("EBadHeader", __FILE__, __LINE__);
    }
    m_header = text;
    m_crlf = text.ends("\r\n\r\n");
}

void Header::badHeader(const char* className, const char* function, const char* file, int line) const
{
    log(LOG_TRACE, className, function, String("bad header: ") + m_header);
    throw EBadHeader("EBadHeader", file, line);
}

// --- Reading ---------------------------------------------------------------

void Header::take(const String& text, bool crlf)
{
    // Clearing comes first: it empties the text too, and it drops cached values and pending
    // changes of the previous header, which toString() would otherwise write into the new one.
    clear();
    m_crlf = crlf;
    m_header = text;
}

bool Header::parse(String& data, unsigned int start)
{
    bool crlf = false;
    unsigned int end = findHeaderEnd(data.array(), data.length(), start, crlf);
    if (end == String::npos) {
        return false;
    }
    // The header is copied out before data is cut. Until an end is found neither this object nor
    // data is touched, so the caller can append more bytes and try again.
    take(data.range(0, end), crlf);
    data = data.substr(end);
    return true;
}

bool Header::parse(Memory& data, unsigned int start)
{
    bool crlf = false;
    unsigned int end =
        findHeaderEnd(reinterpret_cast<const char*>(data.array()), data.length(), start, crlf);
    if (end == String::npos) {
        return false;
    }
    // Works as the String overload does, but copies the bytes into a String, since searches and
    // edits need text.
    take(String(data.range(0, end)), crlf);
    data = data.range(end);
    return true;
}

bool Header::load(gc::Pointer<IO>& io, IMutex& lock)
{
    const String lineFeed("\n", 1);
    String buffer;
    unsigned int start = 0;
    for (;;) {
        if (!io->valid()) {
            throw IOException("IOException", __FILE__, __LINE__);
        }
        // Each line may take what room the header has left.
        String line;
        // The length test must precede the read: it keeps the remaining room above zero, and the
        // unsigned subtraction cannot wrap.
        if (buffer.length() >= maxHeaderLength ||
            !io->read(line, lineFeed, maxHeaderLength - buffer.length(), lock)) {
            return false;
        }
        // Resume four bytes early: a marker may span the old end and the line.
        if (!buffer.empty()) {
            // The old buffer held no full marker, so at most three of its bytes can belong to one.
            // A buffer of 10 bytes resumes at 6; one below four bytes starts at 0, as the
            // difference would wrap.
            start = buffer.length() < 4 ? 0 : buffer.length() - 4;
        }
        detail::appendGrowing(buffer, line);
        if (parse(buffer, start)) {
            return true;
        }
    }
}

// --- Field search ----------------------------------------------------------

unsigned int Header::findField(const String& name, bool strict, unsigned int& pos,
                               unsigned int& colon) const
{
    // An empty name would match everywhere without moving on.
    if (name.empty()) {
        pos = String::npos;
        return String::npos;
    }
    while (pos != String::npos) {
        // The case-blind search expects a lower-case name; the strict one compares it as given.
        unsigned int match = strict ? m_header.find(name, pos) : m_header.findNoCase2(name, pos);
        // Storing the result at once also sets pos to npos when nothing is found, which ends the
        // walk of a caller that loops on pos.
        pos = match;
        if (match == String::npos) {
            break;
        }
        // A name counts only at the start of the text or just after a line feed, so "type" is not
        // found inside "Content-Type".
        if (match != 0 && m_header[match - 1] != '\n') {
            pos = match + name.length();
            continue;
        }
        unsigned int next = m_header.searchNoSpace(match + name.length());
        if (next == String::npos) {
            return String::npos;  // only blanks follow: pos stays at the match
        }
        // Blanks may stand between name and colon, but nothing else: a search for "host" passes
        // over "Host-Name:" and goes on from the "-".
        if (m_header[next] != ':') {
            pos = next;
            continue;
        }
        colon = next;
        return match;
    }
    return String::npos;
}

String Header::findValue(const String& name, bool strict, unsigned int& pos) const
{
    unsigned int colon = 0;
    if (findField(name, strict, pos, colon) == String::npos) {
        return String();
    }
    unsigned int lineFeed = m_header.find('\n', colon + 1);
    if (lineFeed == String::npos) {
        badHeader("http.Header", "getAttribute", __FILE__, __LINE__);
    }
    // For "Host: a\r\n" the colon is at 4 and the line feed at 8, so trim() gets the three bytes
    // after the colon and pos becomes 9, the start of the next line.
    pos = lineFeed + 1;
    return m_header.range(colon + 1, lineFeed - colon - 1).trim();
}

String Header::getAttribute(const String& name, unsigned int& pos) const
{
    return findValue(name, false, pos);
}

String Header::getStrictAttribute(const char* name, unsigned int& pos) const
{
    return findValue(String(name), true, pos);
}

// --- Typed views -----------------------------------------------------------

void Header::_extractAttribute(Type type) const
{
    // Only the first field of that name is read. An empty value is recorded as Absent, so later
    // calls do not search again.
    unsigned int pos = 0;
    String value = findValue(types().m_types[type].m_lower, false, pos);
    TemplateAttribute<String>& attribute = m_attributes[type];
    attribute.m_value = value;
    attribute.m_state = value.empty() ? Absent : Cached;
}

void Header::_extractAttributes(MultiType type) const
{
    const String& name = types().m_multiTypes[type].m_lower;
    Strings values;
    unsigned int pos = 0;
    while (pos != String::npos) {
        String value = findValue(name, false, pos);
        // This exit is needed besides the loop test: when only blanks follow a name, findField()
        // leaves pos at the match, and the same place would be found forever.
        if (value.empty()) {
            break;
        }
        values.add(value);
    }
    TemplateAttribute<Strings>& attribute = m_multiAttributes[type];
    attribute.m_value = values;
    attribute.m_state = values.empty() ? Absent : Cached;
}

void Header::_extractContentLength() const
{
    unsigned int pos = 0;
    String value = findValue(types().m_specialTypes[CONTENT_LENGTH].m_lower, false, pos);
    if (value.empty()) {
        m_contentLength.m_value = 0;
        // Absent with 0 spares later calls the search, as the getter searches only in state
        // NotExtracted.
        m_contentLength.m_state = Absent;
    } else if (!isDigit(value[0])) {
        // Deleted at the next printing.
        m_contentLength.m_value = 0;
        // A value such as "abc" reads as 0, and the pending removal means that merely asking for
        // the length can change the text that toString() returns.
        m_contentLength.m_state = Remove;
    } else {
        m_contentLength.m_value = toUint64(value, 10);
        m_contentLength.m_state = Cached;
    }
}

String Header::getAttribute(Type type) const
{
    // Any other state answers from the cache, so a pending set or removal is visible here before
    // the text has it.
    if (m_attributes[type].m_state == NotExtracted) {
        _extractAttribute(type);
    }
    return m_attributes[type].m_value;
}

Strings Header::getAttributes(MultiType type) const
{
    if (m_multiAttributes[type].m_state == NotExtracted) {
        _extractAttributes(type);
    }
    return m_multiAttributes[type].m_value;
}

unsigned long Header::getContentLength() const
{
    if (m_contentLength.m_state == NotExtracted) {
        _extractContentLength();
    }
    return m_contentLength.m_value;
}

bool Header::isChunked() const
{
    // The word may stand anywhere in the value, so "gzip, Chunked" counts too.
    return getAttribute(TRANSFER_ENCODING).lower().find("chunked") != String::npos;
}

void Header::setAttribute(Type type, const String& value)
{
    if (type == UNNAMED) {
        return;  // no name to write it under
    }
    m_attributes[type].set(value);
}

void Header::removeAttribute(Type type)
{
    if (type == UNNAMED) {
        return;
    }
    m_attributes[type].remove();
}

void Header::setAttributes(MultiType type, const Strings& values)
{
    m_multiAttributes[type].set(values);
}

void Header::removeAttributes(MultiType type)
{
    m_multiAttributes[type].remove();
}

void Header::setContentLength(unsigned long length)
{
    // A length of 0 is a value like any other here and is printed as "Content-Length: 0"; to drop
    // the field, use removeContentLength().
    m_contentLength.set(length);
}

void Header::removeContentLength()
{
    m_contentLength.remove();
}

// --- Text edits ------------------------------------------------------------

void Header::cutLineEnd() const
{
    // On a complete header this removes the blank line and keeps the line end of the last field,
    // so new lines can follow directly. A text shorter than one line end becomes empty.
    unsigned int n = m_crlf ? 2 : 1;
    unsigned int length = m_header.length();
    m_header = m_header.substr(0, length < n ? 0 : length - n);
}

void Header::addAttribute(const String& name, const String& value) const
{
    cutLineEnd();
    // The end marker closes the new line and restores the blank line that was just cut.
    detail::appendGrowing(m_header, name, ": ", value, endMarker());
}

void Header::addLine(const String& line)
{
    cutLineEnd();
    detail::appendGrowing(m_header, line, endMarker());
}

void Header::removeAttribute(const String& name) const
{
    // One pass over the text: the lines kept are copied once, however many
    // lines go. A line that goes ends with a line feed, so the line after
    // it begins a line in the text as it will be.
    String kept;
    unsigned int copied = 0;
    // Copies the stretch from the end of the last deleted line up to the given position.
    auto keep = [&](unsigned int end) { kept.append(m_header.array() + copied, end - copied); };
    auto keepTheRest = [&] {
        // A deletion always leaves copied above 0, so 0 means nothing matched and the text can
        // stay as it is.
        if (copied != 0) {
            keep(m_header.length());
            m_header = kept;
        }
    };
    unsigned int pos = 0;
    unsigned int colon = 0;
    for (;;) {
        unsigned int match = findField(name, false, pos, colon);
        if (match == String::npos) {
            keepTheRest();
            return;
        }
        unsigned int lineFeed = m_header.find('\n', colon + 1);
        if (lineFeed == String::npos) {
            // Deletions already made are stored before the throw, so the logged text shows them.
            keepTheRest();
            badHeader("http.Header", "removeAttribute", __FILE__, __LINE__);
        }
        if (copied == 0) {
            // Reserved once, at the first match; the result can never be longer than the present
            // text.
            kept.reserve(m_header.length());
        }
        // Removing "b" from "A: 1\r\nB: 2\r\n\r\n" matches at 6 and keeps bytes 0 to 5; copied
        // becomes 12, and the final "\r\n" is added at the end, giving "A: 1\r\n\r\n".
        keep(match);
        copied = lineFeed + 1;
        pos = copied;
    }
}

void Header::setAttribute(const String& lowerName, const String& name, const String& value) const
{
    // Removing first is what leaves a single line; it also means that a replaced field moves to
    // the end of the header.
    removeAttribute(lowerName);
    addAttribute(name, value);
}

void Header::setAttributes(const String& lowerName, const String& name, const Strings& values) const
{
    removeAttribute(lowerName);
    // Without values the call is a plain removal, and the end marker is still in place.
    if (values.empty()) {
        return;
    }
    cutLineEnd();
    const String end = lineEnd();
    for (const String& value : values) {
        detail::appendGrowing(m_header, name, ": ", value, end);
    }
    // Each value brought its own line end, so one more makes the closing blank line.
    m_header.append(end);
}

// --- Printing and tests ----------------------------------------------------

String Header::toString() const
{
    // Only the states Set and Remove touch the text, and each is settled afterwards, so a second
    // call without new changes rewrites nothing. Fields are written in enum order, with
    // Content-Length after the others.
    const TypeContexts& table = types();
    for (int t = 0; t < TYPE_COUNT; ++t) {
        TemplateAttribute<String>& attribute = m_attributes[t];
        if (attribute.m_state == Set) {
            setAttribute(table.m_types[t].m_lower, table.m_types[t].m_name, attribute.m_value);
            attribute.m_state = Cached;
        } else if (attribute.m_state == Remove) {
            removeAttribute(table.m_types[t].m_lower);
            attribute.m_state = Absent;
        }
    }
    for (int t = 0; t < MULTI_TYPE_COUNT; ++t) {
        TemplateAttribute<Strings>& attribute = m_multiAttributes[t];
        if (attribute.m_state == Set) {
            setAttributes(table.m_multiTypes[t].m_lower, table.m_multiTypes[t].m_name, attribute.m_value);
            attribute.m_state = Cached;
        } else if (attribute.m_state == Remove) {
            removeAttribute(table.m_multiTypes[t].m_lower);
            attribute.m_state = Absent;
        }
    }
    const TypeContext& length = table.m_specialTypes[CONTENT_LENGTH];
    if (m_contentLength.m_state == Set) {
        // The namespace is spelled out because a plain toString here would name the member
        // function.
        setAttribute(length.m_lower, length.m_name, z2iveroded::toString(m_contentLength.m_value));
        m_contentLength.m_state = Cached;
    } else if (m_contentLength.m_state == Remove) {
        removeAttribute(length.m_lower);
        m_contentLength.m_state = Absent;
    }
    return m_header;
}

String Header::firstLine(bool& found) const
{
    unsigned int lineFeed = m_header.find('\n');
    found = lineFeed != String::npos;
    // The flag tells an empty first line from a text without a line feed. In a CRLF header the
    // returned line still ends with "\r".
    return found ? m_header.range(0, lineFeed) : String();
}

String Header::getSummary() const
{
    bool found = false;
    String line = firstLine(found);
    if (!found) {
        return String();
    }
    String summary = line.trim();
    // Goes through the typed view, so a length set but not yet printed is already shown: "GET /
    // HTTP/1.1 [12]".
    unsigned long length = getContentLength();
    if (length != 0) {
        summary = summary + " [" + z2iveroded::toString(length) + "]";
    }
    return summary;
}

void Header::trace() const
{
    String summary = getSummary();
    if (!summary.empty()) {
        log(LOG_TRACE, "http.Header", "trace", summary);
    }
}

bool Header::isResponse() const
{
    bool found = false;
    String line = firstLine(found);
    unsigned int space = line.find(' ');
    if (!found || space == String::npos) {
        return false;
    }
    unsigned int slash = line.find('/');
    // In "HTTP/1.1 200 OK" the slash at 4 precedes the space at 8; in "GET / HTTP/1.1" the space
    // comes first. Without a slash the test relies on npos being larger than any position.
    return slash < space;
}

bool Header::isRequest() const
{
    bool found = false;
    String line = firstLine(found);
    unsigned int space = line.rfind(' ');
    // Looks for a slash after the last space: "GET / HTTP/1.1" has one at 10, after the space at
    // 5, while nothing after the last space of "HTTP/1.1 200 OK" matches.
    return found && space != String::npos && line.find('/', space + 1) != String::npos;
}

bool Header::isHeader() const
{
    return isResponse() || isRequest();
}

void Header::clear()
{
    m_header.clear();
    for (auto& attribute : m_attributes) {
        // Resetting the state is enough: the old value stays behind, but the next typed read
        // overwrites it before returning.
        attribute.m_state = NotExtracted;
    }
    for (auto& attribute : m_multiAttributes) {
        attribute.m_state = NotExtracted;
    }
    m_contentLength.m_state = NotExtracted;
}

}  // namespace http
}  // namespace z2iveroded
