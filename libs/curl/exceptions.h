// The exception of the HTTPS client library: thrown as "ECurl" when libcurl
// cannot create a handle or a share. It only passes its name, the throw site
// and an optional code on to the toolkit's Exception.
#pragma once

#include "libs/base/exception.h"

namespace z2iveroded {

class ECurl : public Exception {
public:
    ECurl(const String& name, const String& file, int line) : Exception(name, file, line) {}
    ECurl(int code, const String& name, const String& file, int line) : Exception(code, name, file, line) {}
};

}  // namespace z2iveroded
