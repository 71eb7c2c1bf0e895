// The client's HTTPS session: the toolkit's session, over https only (for
// requests and redirects alike: whatever the gateway names, nothing goes to
// another scheme), with the two policies of the local configuration applied
// to every request: no certificate check for the exempted gateway
// authorities, and the configured proxy credentials.
#pragma once

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "libs/curl/curlwrapper.h"

namespace z2iveroded {

class DarudaZudaduCurlSession : public CurlSession {
public:
    // The configuration is not owned and must outlive the session; the
    // settings dialog may change it while requests run. Throws ECurl.
    explicit DarudaZudaduCurlSession(const ClientLocalConfiguration& configuration);

    // False when the URL's authority, as one text, is an exemption of the
    // configuration (exact match, port included). A URL the URI type
    // rejects throws its http::UriComponentException.
    bool verifySSL(const String& url) override;
    // A proxy of kind none with a copy of the configured credentials:
    // libcurl keeps its default proxy behaviour.
    Proxy getProxy(const String& url) override;
    // "https".
    const char* protocols() const override;

private:
    const ClientLocalConfiguration& m_configuration;
};

}  // namespace z2iveroded
