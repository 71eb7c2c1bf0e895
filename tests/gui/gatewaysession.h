// A whole no-tunnel session of the client program against the test gateway
// in the test's HOME: the signed test module (a variant of the test
// modules: modules/CMakeLists.txt) zipped and served as
// /files/module.zip, a mediation reply naming it that waits until the test
// releases it, and settings in which the user trusts the gateway's own
// certificate.
#pragma once

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/downloadManager.h"
#include "tests/darudazudadu/controllertest.h"
#include "tests/darudazudadu/fixture/modulekit.h"
#include "tests/darudazudadu/gateway/testgateway.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

namespace z2guitest {

class GatewaySession {
public:
    explicit GatewaySession(const z2test::ControllerScope& scope, const std::string& variant = "plugin_complete")
        : m_release(scope.home() / "release")
    {
        ::mkdir((scope.home() / "gateway").c_str(), 0700);
        m_gateway.reset(new z2test::TestGateway(scope.home() / "gateway"));
        z2test::GatewayReply archive;
        archive.file = m_archive = z2test::stageModuleArchive(variant, scope.home() / "stage");
        m_gateway->route("/files/module.zip", archive);
        const z2iveroded::String md5 = z2iveroded::DownloadManager::computeFileMd5(owned(m_archive));
        z2test::GatewayReply mediation = z2test::reply(
            200, R"({"success": true, "result": {"type": "plugindllnotunnel", "orgname": "org",
                "service": "rdp://desk-4", "clientid": "cid", "safetype": -7, "pluginDlls": {"mac": {
                "filename": "module.zip", "urlpath": "/files/", "md5": ")" +
                     std::string(md5.str(), md5.length()) +
                     R"(", "pattern": "module.so", "version": "3.2"}}}})");
        mediation.hold = m_release;
        m_gateway->route("/mediation", mediation);
        ::mkdir(scope.data("").c_str(), 0700);
        z2iveroded::ClientLocalConfiguration settings;
        z2iveroded::List<z2iveroded::String> exemptions("domains");
        exemptions.push_back(owned(m_gateway->authority()));
        settings.setSslCertIgnoreDomains(exemptions);
        settings.save(owned(scope.data("darudazudadu.xml")));
    }
    GatewaySession(const GatewaySession&) = delete;
    GatewaySession& operator=(const GatewaySession&) = delete;

    // The URL that starts the client program for the session.
    std::string url() const { return "nuvora://alice@" + m_gateway->authority() + "/mediation?lang=en"; }
    // The module archive the gateway serves.
    const std::string& archive() const { return m_archive; }
    // Lets the mediation reply go.
    void release() const { std::ofstream(m_release) << "go"; }

private:
    static z2iveroded::String owned(const std::string& text) { return z2iveroded::String(text.c_str()).clone(); }

    std::string m_release;
    std::string m_archive;
    std::unique_ptr<z2test::TestGateway> m_gateway;
};

}  // namespace z2guitest
