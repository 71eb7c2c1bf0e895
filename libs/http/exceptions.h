// The exceptions of the HTTP library. Each only passes its name, the throw
// site and an optional code on to the toolkit's Exception.
#pragma once

#include "libs/base/exception.h"

namespace z2iveroded {
namespace http {

class HttpException : public Exception {
public:
    HttpException(const String& name, const String& file, int line) : Exception(name, file, line) {}
    HttpException(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

class HeaderException : public HttpException {
public:
    HeaderException(const String& name, const String& file, int line) : HttpException(name, file, line) {}
    HeaderException(int code, const String& name, const String& file, int line)
        : HttpException(code, name, file, line)
    {
    }
};

// A header text that breaks the header rules; always named "EBadHeader".
class EBadHeader : public HeaderException {
public:
    EBadHeader(const String& name, const String& file, int line) : HeaderException(name, file, line) {}
    EBadHeader(int code, const String& name, const String& file, int line)
        : HeaderException(code, name, file, line)
    {
    }
};

// A URI text or part that the URI type refuses; always named
// "UriComponentException".
class UriComponentException : public HttpException {
public:
    UriComponentException(const String& name, const String& file, int line)
        : HttpException(name, file, line)
    {
    }
    UriComponentException(int code, const String& name, const String& file, int line)
        : HttpException(code, name, file, line)
    {
    }
};

}  // namespace http
}  // namespace z2iveroded
