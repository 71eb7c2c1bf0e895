// Exception classes of the toolkit's base that belong to no other unit.
#pragma once

#include "libs/base/exception.h"

namespace z2iveroded {

// A null access through gc::Pointer; its name text carries the namespace.
class NullException : public Exception {
public:
    NullException(const String& name, const String& file, int line) : Exception(name, file, line) {}
    NullException(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// An operation that a class declares but does not support.
class ENotImplemented : public Exception {
public:
    ENotImplemented(const String& name, const String& file, int line) : Exception(name, file, line) {}
    ENotImplemented(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// Declared for item errors; nothing throws it.
class EBadItem : public Exception {
public:
    EBadItem(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EBadItem(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// Declared for reader errors; nothing throws it.
class EReader : public Exception {
public:
    EReader(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EReader(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A keyed read that fails; the XML and JSON keyed readers derive from it.
class EKeyReader : public Exception {
public:
    EKeyReader(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EKeyReader(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

}  // namespace z2iveroded
