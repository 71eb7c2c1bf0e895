/*
 * Binds the module's three C functions at construction and forwards to them; a failed lookup
 * throws there, so an existing object has all three.
 */
#include "apps/darudazudadu/hostcheckerdllinstance.h"

namespace z2iveroded {

// m_loader must stay declared before the pointers: members initialise in declaration order, and
// each lookup uses it.
HostCheckerDllInstance::HostCheckerDllInstance(const String& path)
    : m_loader(path),
      m_init(m_loader.load<InitFunction>("InitHostCheckerDll")),
      m_close(m_loader.load<CloseFunction>("CloseHostCheckerDll")),
      m_getValidRules(m_loader.load<RulesFunction>("GetValidRules"))
{
}

void HostCheckerDllInstance::start(const String& directory, const String& hostname, const String& language)
{
    m_init("", "", directory.str(), hostname.str(), language.str());
}

String HostCheckerDllInstance::getValidRules(const String& request)
{
    const char* rules = m_getValidRules(request.str());
    return rules != nullptr ? copy(rules) : String::null;
}

void HostCheckerDllInstance::stop()
{
    m_close();
}

}  // namespace z2iveroded
