/*
 * Answers each policy question from the configuration at the time of the call, so a changed
 * setting needs no new session.
 */
#include "apps/darudazudadu/clientcurlsession.h"

#include "libs/http/uri.h"

namespace z2iveroded {

DarudaZudaduCurlSession::DarudaZudaduCurlSession(const ClientLocalConfiguration& configuration)
    : m_configuration(configuration)
{
}

bool DarudaZudaduCurlSession::verifySSL(const String& url)
{
    // With "gw:8443" exempted, a URL on gw:8443 gives false, one on plain gw true.
    return !m_configuration.isSslCertIgnored(http::Uri::parse(url).getAuthority());
}

Proxy DarudaZudaduCurlSession::getProxy(const String&)
{
    Proxy proxy;
    // Assigned in place: the proxy's kind keeps its default.
    proxy.getCredentials() = m_configuration.getProxyCredentials();
    return proxy;
}

const char* DarudaZudaduCurlSession::protocols() const
{
    return "https";
}

}  // namespace z2iveroded
