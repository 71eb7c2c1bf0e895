// OpenSSL's error codes as text. The code is one the caller took from
// OpenSSL's error queue (ERR_get_error). Each function returns the text
// pointer OpenSSL gives, which may be null where OpenSSL has no text (the
// function field never has one on OpenSSL 3): callers test before use.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {
namespace tls {

class Error {
public:
    Error() = delete;

    // "error:<code>:<library>:<function>:<reason>" in OpenSSL's own static
    // buffer, shared by all threads.
    static const char* getString(unsigned long code);
    // The same into the caller's buffer (at least 256 bytes).
    static const char* getString(unsigned long code, char* buffer);
    static const char* getLibString(unsigned long code);
    static const char* getFuncString(unsigned long code);
    static const char* getReasonString(unsigned long code);

    // The text of the oldest error on this thread's queue, after which the
    // queue is emptied, so a later failure never reports a stale error.
    // This is how the wrappers turn OpenSSL's failures into log texts.
    static String takeError();
};

}  // namespace tls
}  // namespace z2iveroded
