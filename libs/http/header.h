// One HTTP message header (first line, fields, blank line) kept as raw text,
// the master copy: lookups search it and edits rewrite it. The known fields
// have typed views that are read from the text on first use and cached;
// changes made through them reach the text when the header is printed
// (toString). Header::types() is the table of the known field names.
//
// Field names given to the lookups and removals are lower-case twins; names
// given to the additions are written as they should appear in the text. A
// header is not synchronised: even its constant operations fill caches and
// rewrite the text, so one thread uses it at a time. Texts that break the
// header rules raise EBadHeader after a TRACE line.
#pragma once

#include "libs/base/gcpointer.h"
#include "libs/base/imutex.h"
#include "libs/base/memory.h"
#include "libs/base/serializearray.h"
#include "libs/base/string.h"
#include "libs/http/exceptions.h"

namespace z2iveroded {

class IO;

namespace http {

// The state of one cached typed field.
enum AttributeState {
    NotExtracted = 0,  // not searched since construction or the last clear
    Cached = 1,        // read from the text (not empty), or a change written into it
    Absent = 2,        // not in the text or empty, or a removal carried out
    Set = 3,           // a new value not yet in the text
    Remove = 4,        // to be taken out of the text at the next printing
};

class Header {
public:
    // The single-valued known fields; the names are in types().
    enum Type {
        ACCEPT = 0,
        ACCEPT_CHARSET,
        ACCEPT_ENCODING,
        ACCEPT_LANGUAGE,
        ACCEPT_RANGES,
        ACCESS_CONTROL_REQUEST_METHOD,
        UNNAMED,  // no entry: its name is empty and nothing finds it
        AUTHORIZATION,
        CACHE_CONTROL,
        CONNECTION,
        CONTENT_DISPOSITION,
        CONTENT_ENCODING,
        CONTENT_LOCATION,
        CONTENT_SECURITY_POLICY,
        CONTENT_TYPE,
        DATE,
        DESTINATION,
        EXPIRES,
        HOST,
        IF_MODIFIED_SINCE,
        IF_MATCH,
        IF_NONE_MATCH,
        LAST_MODIFIED,
        LOCATION,
        MAX_FORWARDS,
        ORIGIN,
        PRAGMA,
        PROXY_AUTHORIZATION,
        PROXY_CONNECTION,
        REFERER,
        REFRESH,
        SERVER,
        SOAPACTION,
        TRAILER,
        TRANSFER_ENCODING,
        UPGRADE,
        USER_AGENT,
        VIA,
        X_FORWARDED_SERVER,
        X_FORWARDED_HOST,
        X_FORWARDED_FOR,
        X_FORWARDED_PROTO,
        X_NUVORA_CONNID,
        X_NUVORA_GATEWAY,
        X_NUVORA_HOSTNAME,
        X_NUVORA_JSPARSE,
        X_NUVORA_ORGNAME,
        X_NUVORA_PROTOCOL,
        X_NUVORA_PRESERVEHOST,
        X_NUVORA_PRESERVEWWWAUTHENTICATE,
        X_NUVORA_TICKET,
        X_NUVORA_TICKET64,
        X_NUVORA_SMBSERVER,
        X_NUVORA_SYNCML,
        X_NUVORA_SERVICE,
        X_NUVORA_REWRITE,
        X_MICROSOFTAJAX,
        X_NUVORA_WEBDAV,
        UNCOMPRESSED_CONTENT_LENGTH,
        SSL_CLIENT_S_DN_CN,
        SSL_CLIENT_VERIFY,
        X_NUVORA_CLEANROOMRECORD,
        TYPE_COUNT
    };

    // The multi-valued known fields.
    enum MultiType {
        PROXY_AUTHENTICATE = 0,
        WWW_AUTHENTICATE,
        MULTI_TYPE_COUNT
    };

    // The special fields, which have caches of their own.
    enum SpecialType {
        CONTENT_LENGTH = 0,
        COOKIE,
        ETAG,
        SET_COOKIE,
        SET_COOKIE2,
        SPECIAL_TYPE_COUNT
    };

    // One cached typed field: its state and its value.
    template <class T>
    class TemplateAttribute {
    public:
        TemplateAttribute() : m_state(NotExtracted), m_value() {}

        // A change that the next toString writes into the text.
        void set(const T& value)
        {
            m_value = value;
            m_state = Set;
        }
        // A removal: the field reads as empty (or 0) from now on.
        void remove()
        {
            m_value = T();
            m_state = Remove;
        }

        AttributeState m_state;
        T m_value;
    };

    // A field name as written ("Content-Type") and its lower-case twin
    // ("content-type"), which every search uses.
    class TypeContext {
    public:
        void set(const String& name, const String& lower)
        {
            m_name = name;
            m_lower = lower;
        }

        String m_name;
        String m_lower;
    };

    class TypeContexts {
    public:
        TypeContexts();
        TypeContexts(const TypeContexts&) = delete;
        TypeContexts& operator=(const TypeContexts&) = delete;

        TypeContext m_types[TYPE_COUNT];
        TypeContext m_multiTypes[MULTI_TYPE_COUNT];
        TypeContext m_specialTypes[SPECIAL_TYPE_COUNT];
    };

    // The table of known field names, built on first use (so it serves
    // statics of any unit) and never changed afterwards.
    static const TypeContexts& types();

    // Empty, CRLF mode.
    Header();
    // The given text, in CRLF mode when it ends with "\r\n\r\n", else in LF
    // mode. EBadHeader when no line feed is among its last four bytes.
    explicit Header(const String& text);
    Header(const Header&) = default;
    Header& operator=(const Header&) = default;
    virtual ~Header() = default;

    // Takes a complete header (up to and including the first blank line)
    // from the front of the data, resuming the scan at start; the data keeps
    // what follows. False, and nothing changed, without a complete header.
    bool parse(String& data, unsigned int start);
    bool parse(Memory& data, unsigned int start);
    // Reads a header from the channel line by line under the caller's lock,
    // leaving what follows the blank line in the channel. False for a header
    // that runs past 1 MiB, its lines together, without its blank line;
    // IOException for a channel that is not valid; the channel's own
    // failures pass through. Blocks as the channel's reads do.
    bool load(gc::Pointer<IO>& io, IMutex& lock);

    // The value of the first field with this lower-case name at or after
    // pos, letter case of the text ignored; pos moves past it, so repeated
    // calls walk the occurrences. Empty when there is none (pos is then
    // npos) or when the value is empty. EBadHeader for a matching field
    // with no line feed after its colon.
    String getAttribute(const String& name, unsigned int& pos) const;
    // The same with the name matched byte for byte.
    String getStrictAttribute(const char* name, unsigned int& pos) const;

    // Typed views, read from the text on first use.
    String getAttribute(Type type) const;
    Strings getAttributes(MultiType type) const;
    // 0 when absent or when the value does not start with a digit (such a
    // field is deleted at the next printing).
    unsigned long getContentLength() const;
    // Whether Transfer-Encoding holds "chunked" in any letter case.
    bool isChunked() const;

    // Typed changes, written into the text by the next toString. A removed
    // field reads as empty (0) from then on.
    void setAttribute(Type type, const String& value);
    void removeAttribute(Type type);
    void setAttributes(MultiType type, const Strings& values);
    void removeAttributes(MultiType type);
    void setContentLength(unsigned long length);
    void removeContentLength();

    // Text edits. They assume a complete header (the text ends with the
    // end-of-header marker) and leave the typed caches alone.
    // Appends "name: value" as the last field.
    void addAttribute(const String& name, const String& value) const;
    // Deletes every line of the field.
    void removeAttribute(const String& name) const;
    // Leaves exactly one line of the field, the last one.
    void setAttribute(const String& lowerName, const String& name, const String& value) const;
    // Replaces every line of the field by one line per value, in order.
    void setAttributes(const String& lowerName, const String& name, const Strings& values) const;
    // Appends a line given without its line end as the last line.
    void addLine(const String& line);

    // Writes every pending typed change into the text and returns it.
    virtual String toString() const;
    // The first line, trimmed, then " [length]" when the Content-Length is
    // not 0; empty without a line feed.
    String getSummary() const;
    // Logs a non-empty summary at TRACE.
    void trace() const;
    // Tests of the first line: a status line, a request line, either.
    bool isResponse() const;
    bool isRequest() const;
    bool isHeader() const;
    // Empties the text and forgets every cached field; keeps the mode.
    virtual void clear();

    bool isCrlf() const { return m_crlf; }

protected:
    // Logs "bad header: " and the raw text at TRACE, then throws EBadHeader
    // with the given throw site.
    [[noreturn]] void badHeader(const char* className, const char* function, const char* file,
                                int line) const;
    const String& rawText() const { return m_header; }
    void setRawText(const String& text) const { m_header = text; }

    void _extractAttribute(Type type) const;
    void _extractAttributes(MultiType type) const;
    void _extractContentLength() const;

private:
    // The position of the next field name at or after pos that begins a
    // line and is followed by a colon (colon is set to the colon's
    // position). npos when there is none (pos becomes npos) or when only
    // blanks follow a match (pos stays at the match).
    unsigned int findField(const String& name, bool strict, unsigned int& pos, unsigned int& colon) const;
    String findValue(const String& name, bool strict, unsigned int& pos) const;
    String lineEnd() const { return m_crlf ? String("\r\n", 2) : String("\n", 1); }
    String endMarker() const { return m_crlf ? String("\r\n\r\n", 4) : String("\n\n", 2); }
    // Cuts the last line end of the text.
    void cutLineEnd() const;
    // The text before the first line feed; npos-safe.
    String firstLine(bool& found) const;
    void take(const String& text, bool crlf);

    mutable String m_header;
    mutable TemplateAttribute<String> m_attributes[TYPE_COUNT];
    mutable TemplateAttribute<Strings> m_multiAttributes[MULTI_TYPE_COUNT];
    mutable TemplateAttribute<unsigned long> m_contentLength;
    bool m_crlf;
};

}  // namespace http
}  // namespace z2iveroded
