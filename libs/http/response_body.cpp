#include "libs/base/log.h"
#include "libs/http/response.h"

namespace z2iveroded {
namespace http {

namespace {

// Log texts name the unit, libs/http/response, whose body reader this file
// holds.
const char unitFile[] = "response.cpp";

// The largest block a stream hands out: while at least this much of a body
// remains, a whole block cannot reach past it.
constexpr unsigned long maxBlock = 12288;

// The position of the first CR LF at or after from, or npos.
unsigned int findLineEnd(const Memory& bytes, unsigned int from)
{
    for (unsigned int p = from; p + 1 < bytes.length(); ++p) {
        if (bytes[p] == '\r' && bytes[p + 1] == '\n') {
            return p;
        }
    }
    return String::npos;
}

String asText(const Memory& bytes)
{
    return String(reinterpret_cast<const char*>(bytes.array()), bytes.length());
}

}  // namespace

Memory Response::getBodyLine(ResponseStream& stream)
{
    unsigned int from = 0;
    for (;;) {
        unsigned int lineEnd = findLineEnd(m_body, from);
        if (lineEnd != String::npos) {
            Memory line = m_body.range(0, lineEnd + 2);
            m_body = m_body.range(lineEnd + 2);
            return line;
        }
        // A CR at the end may pair with an LF in the next block.
        from = m_body.empty() ? 0 : m_body.length() - 1;
        Memory block = stream.read();
        if (block.empty()) {
            return Memory::null;
        }
        m_body.append(block);
    }
}

Memory Response::getBodyBlock(ResponseStream& stream, unsigned long n)
{
    Memory result;
    if (n == 0) {
        return result;
    }
    for (;;) {
        const unsigned long buffered = m_body.length();
        if (buffered >= n) {
            result.append(m_body.range(0, static_cast<unsigned int>(n)));
            m_body = buffered == n ? Memory() : m_body.range(static_cast<unsigned int>(n));
            return result;
        }
        if (buffered != 0) {
            n -= buffered;
            result.append(m_body);
            m_body.clear();
        }
        Memory block = stream.read();
        if (block.empty()) {
            return result;
        }
        m_body.append(block);
    }
}

Memory Response::getBodyBlock(ResponseStream& stream)
{
    if (m_body.empty()) {
        return stream.read();
    }
    Memory buffered = m_body;
    m_body.clear();
    return buffered;
}

Memory Response::getAllBody(ResponseStream& stream)
{
    // So many empty blocks in a row end the body.
    constexpr int maxEmptyBlocks = 360;
    Memory result = m_body;
    m_body.clear();
    try {
        int empty = 0;
        while (empty < maxEmptyBlocks) {
            Memory block = stream.read();
            if (block.empty()) {
                ++empty;
            } else {
                empty = 0;
                result.append(block);
            }
        }
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
        log(LOG_TRACE, "http.Response", "getAllBody",
            String("read ") + z2iveroded::toString(result.length()) + " bytes");
    }
    return result;
}

bool Response::skip(ResponseStream& stream, unsigned long count)
{
    // Whole blocks first, without gathering them; the exact rest last.
    while (count >= maxBlock) {
        Memory block = getBodyBlock(stream);
        if (block.empty()) {
            return false;
        }
        if (block.length() > count) {
            m_body = block.range(static_cast<unsigned int>(count));  // past the body: keep it
            return true;
        }
        count -= block.length();
    }
    return count == 0 || getBodyBlock(stream, count).length() == count;
}

void Response::removeChunkedBody(ResponseStream& stream)
{
    // Each chunk: size in hex (an extension after ';' ignored) CR LF, the
    // data, CR LF. The last chunk has size 0 and is followed by trailer
    // lines up to an empty line.
    for (;;) {
        unsigned long size = 0;
        try {
            Memory line = getBodyLine(stream);
            if (line.empty()) {
                return;  // the stream closed
            }
            size = hexToUint32(asText(line));
        } catch (const Exception& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
        }
        if (size == 0) {
            break;
        }
        if (!skip(stream, size + 2)) {
            return;
        }
    }
    for (;;) {
        try {
            Memory line = getBodyLine(stream);
            if (line.length() <= 2) {
                return;  // the empty line, or the stream closed
            }
        } catch (const Exception& e) {
            log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
            return;
        }
    }
}

void Response::removeBody(ResponseStream& stream)
{
    if (isChunked()) {
        removeChunkedBody(stream);
    } else {
        skip(stream, getContentLength());
    }
}

}  // namespace http
}  // namespace z2iveroded
