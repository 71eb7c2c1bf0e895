// A host-checker module for tests: it journals every call with its
// arguments and returns the script's rule text. Variants:
//   Z2_WITHOUT_RULES  no GetValidRules
//   Z2_NULL_TEXTS     GetValidRules returns null
#include "modulescript.h"

namespace {

using z2testmodule::journal;
using z2testmodule::text;

z2testmodule::Script script;
// The module keeps the rule text it returned: the client copies it.
std::string rules;

}  // namespace

Z2_EXPORT void InitHostCheckerDll(const char* a, const char* b, const char* directory, const char* hostname,
                                  const char* language)
{
    journal({"InitHostCheckerDll", text(a), text(b), text(directory), text(hostname), text(language)});
    script.load();
    z2testmodule::failIfScripted(script, "InitHostCheckerDll");
    z2testmodule::holdUntil(script.holdLoad);
}

Z2_EXPORT void CloseHostCheckerDll()
{
    journal({"CloseHostCheckerDll"});
    z2testmodule::failIfScripted(script, "CloseHostCheckerDll");
}

#ifndef Z2_WITHOUT_RULES
Z2_EXPORT const char* GetValidRules(const char* request)
{
    journal({"GetValidRules", text(request)});
    z2testmodule::failIfScripted(script, "GetValidRules");
    z2testmodule::holdUntil(script.hold);
#ifdef Z2_NULL_TEXTS
    return nullptr;
#else
    rules = script.rules;
    return rules.c_str();
#endif
}
#endif
