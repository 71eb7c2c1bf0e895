// What the download tests share: a test gateway in the test's HOME, and a
// download manager whose session trusts the gateway's certificate and
// takes its authority for paths without one.
#pragma once

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "tests/darudazudadu/gateway/testgateway.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace z2test {

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest()
    {
        ::mkdir((home / "gateway").c_str(), 0700);
        gateway.reset(new TestGateway(home / "gateway"));
        const std::string authority = gateway->authority();
        const z2iveroded::String owned = z2iveroded::copy(authority.data(), static_cast<unsigned int>(authority.size()));
        z2iveroded::List<z2iveroded::String> exemptions;
        exemptions.push_back(owned);
        configuration.setSslCertIgnoreDomains(exemptions);
        manager.reset(new z2iveroded::DownloadManager(configuration));
        manager->setGatewayAuthority(owned);
    }

    TempHome home;
    std::unique_ptr<TestGateway> gateway;
    z2iveroded::ClientLocalConfiguration configuration;
    std::unique_ptr<z2iveroded::DownloadManager> manager;
};

}  // namespace z2test
