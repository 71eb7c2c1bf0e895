// The exceptions of the JSON library: a JSON value that does not convert to
// the toolkit type asked for, and a keyed read that a JSON value cannot serve.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/exceptions.h"

namespace z2iveroded {
namespace json {

// Thrown with the name "EJsonError": unparsable text, a failed conversion,
// an unknown type code.
class EJsonError : public Exception {
public:
    EJsonError(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EJsonError(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// Thrown with the name "EJsonKeyReader", without a log line: an absent
// member, an array read past its end, a read the kind of value cannot serve.
class EJsonKeyReader : public EKeyReader {
public:
    EJsonKeyReader(const String& name, const String& file, int line) : EKeyReader(name, file, line) {}
    EJsonKeyReader(int code, const String& name, const String& file, int line)
        : EKeyReader(code, name, file, line)
    {
    }
};

}  // namespace json
}  // namespace z2iveroded
