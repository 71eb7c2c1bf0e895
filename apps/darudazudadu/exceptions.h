// The exception classes of the gateway client core. Each is thrown with its
// own class name as the name text; none carries data of its own.
#pragma once

#include "libs/base/exception.h"

namespace z2iveroded {

// Declared for the client controller; nothing raises it.
class VEvuvivAvurov : public Exception {
public:
    VEvuvivAvurov(const String& name, const String& file, int line) : Exception(name, file, line) {}
    VEvuvivAvurov(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A gateway reply that is not a readable mediation envelope.
class EMediationResponse : public Exception {
public:
    EMediationResponse(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EMediationResponse(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A client configuration of an unknown type.
class EClientConfiguration : public Exception {
public:
    EClientConfiguration(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EClientConfiguration(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A module whose signature file is missing, unreadable or does not match
// the module and the built-in key; always raised with the name "EBadSignature".
class EBadSignature : public Exception {
public:
    EBadSignature(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EBadSignature(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A module library that cannot be opened, or a mandatory export it lacks.
class EModuleLoader : public Exception {
public:
    EModuleLoader(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EModuleLoader(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// A plug-in module that created no instance.
class EPluginDllInstance : public Exception {
public:
    EPluginDllInstance(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EPluginDllInstance(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

// Declared for host-checker modules; nothing raises it.
class EHostCheckerDllInstance : public Exception {
public:
    EHostCheckerDllInstance(const String& name, const String& file, int line) : Exception(name, file, line) {}
    EHostCheckerDllInstance(int code, const String& name, const String& file, int line)
        : Exception(code, name, file, line)
    {
    }
};

}  // namespace z2iveroded
