// The response side of HTTP. ResponseHeader is a Header whose first line is
// a status line, with the version, the status code, the Set-Cookie and
// Set-Cookie2 fields and the ETag read from the text on first use and
// cached like the header's typed fields. Response adds the reader of the
// body that follows the header on a ResponseStream. Neither is
// synchronised: one thread uses one object at a time.
#pragma once

#include "libs/base/memory.h"
#include "libs/http/etag.h"
#include "libs/http/header.h"
#include "libs/http/setcookies.h"

namespace z2iveroded {
namespace http {

class ResponseHeader : public Header {
public:
    ResponseHeader() = default;
    // As Header(const String&): EBadHeader without a line feed among the
    // last four bytes. A lone status line with its CR LF is accepted.
    explicit ResponseHeader(const String& text) : Header(text) {}
    ResponseHeader(const ResponseHeader&) = default;
    ResponseHeader& operator=(const ResponseHeader&) = default;
    ~ResponseHeader() override = default;

    // Read on first use. The version and the code are taken from the text
    // after its first space, wherever it stands; a text without a space
    // raises EBadHeader (and is tried again on the next call).
    String getVersion() const;
    // The leading digits after the first space and any further spaces; 0
    // when there are none.
    unsigned int getResponseCode() const;
    SetCookies getSetCookies() const;
    SetCookies getSetCookies2() const;
    ETag getETag() const;

    // Changes written into the text by the next toString.
    void setResponseCode(unsigned int code);
    void setSetCookies(const SetCookies& cookies);
    void removeSetCookies();
    void setSetCookies2(const SetCookies& cookies);
    void removeSetCookies2();
    void setETag(const ETag& tag);
    void removeETag();

    // Writes the pending changes of the response parts, then those of the
    // header, and returns the text. The code replaces the digits of the
    // status line and keeps the reason phrase.
    String toString() const override;
    void clear() override;

protected:
    void _extractVersion() const;
    void _extractResponseCode() const;
    void _extractSetCookies() const;
    void _extractSetCookies2() const;
    void _extractETag() const;

private:
    // Where the status code starts: after the first space and any further
    // spaces. EBadHeader logged under the given class when there is no
    // space.
    unsigned int codeStart(const char* className) const;
    void extractCookies(SpecialType type, TemplateAttribute<SetCookies>& cookies) const;
    void writeCookies(SpecialType type, TemplateAttribute<SetCookies>& cookies) const;
    void writeResponseCode() const;

    mutable TemplateAttribute<String> m_version;
    mutable TemplateAttribute<unsigned int> m_responseCode;
    mutable TemplateAttribute<SetCookies> m_setCookies;
    mutable TemplateAttribute<SetCookies> m_setCookies2;
    mutable TemplateAttribute<ETag> m_etag;
};

// A source of the byte blocks that follow a response header.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;
    // The next block, at most 12288 bytes; an empty block when there is
    // nothing to give. May throw a toolkit Exception once it can deliver no
    // more.
    virtual Memory read() = 0;
};

// A response header and the reader of its body. Bytes taken from the
// stream beyond what one call needs stay buffered for the next call; every
// result shares its bytes with the buffer or the block it came from.
class Response : public ResponseHeader {
public:
    Response() = default;

    // The next line with its CR LF (a lone LF ends no line); null when the
    // stream gives an empty block first, the partial line staying buffered.
    Memory getBodyLine(ResponseStream& stream);
    // The next n bytes; fewer when the stream gives an empty block first.
    Memory getBodyBlock(ResponseStream& stream, unsigned long n);
    // The buffered bytes, else the stream's next block as it comes.
    Memory getBodyBlock(ResponseStream& stream);
    // Everything up to the end of the stream: 360 empty blocks in a row, or
    // an Exception (logged at TRACE); the bytes read so far are returned.
    Memory getAllBody(ResponseStream& stream);
    // Reads the body that the header announces (chunked or Content-Length)
    // and drops it, never taking a byte beyond it. Stops early when the
    // stream gives an empty block: the stream has closed.
    void removeBody(ResponseStream& stream);

private:
    // Drops count bytes; false when the stream closed first.
    bool skip(ResponseStream& stream, unsigned long count);
    // Drops the chunked body up to the end of its trailer.
    void removeChunkedBody(ResponseStream& stream);

    Memory m_body;
};

}  // namespace http
}  // namespace z2iveroded
