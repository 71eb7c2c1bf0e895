#include "apps/darudazudadu/downloadManager.h"

#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "libs/base/file.h"
#include "libs/openssl/md5_wrapper.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

TEST(DownloadManager, OnlyPlainNamesBecomePaths)
{
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"module.zip", true},
        {".hidden", true},
        {"MD5ABC", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/etc", false},
        {"..\\up", false},
        {"a\\b", false},
        {"x..y", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.plain, DownloadManager::isPlainFileName(owned(c.name)));
    }
}

TEST(DownloadManager, ComputesTheMd5OfAFile)
{
    z2test::TempHome home;
    std::string large;
    for (int i = 0; i < 5000; ++i) {
        large += static_cast<char>(i % 251);
    }
    struct Case {
        const char* name;
        std::string content;
        std::string md5;
    };
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"several blocks and a rest", large, text(tls::md5(owned(large)).toHex())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.writeFile(c.name, c.content);
        EXPECT_EQ(c.md5, text(DownloadManager::computeFileMd5(home.at(c.name))));
    }
}

TEST(DownloadManager, RefusesFileNamesThatAreNotPlainWithoutARequest)
{
    z2test::TempHome home;
    ClientLocalConfiguration configuration;
    DownloadManager manager(configuration);
    // Nothing listens there: a request would fail with another line.
    manager.setGatewayAuthority("127.0.0.1:1");
    for (const char* name : {"../escape.zip", "", "sub/file"}) {
        SCOPED_TRACE(name);
        DownloadManager::DownloadConfig config;
        config.m_filename = name;
        config.m_urlpath = "/files/";
        z2test::LogCapture capture;
        EXPECT_TRUE(manager.downloadFromConfig(config, home.at("Plugin"), StopToken()).empty());
        EXPECT_EQ(std::vector<std::string>{"Refusing file name '" + std::string(name) + "' from the gateway"},
                  capture.texts("DownloadManager", "downloadFromConfig"));
        EXPECT_TRUE(capture.texts("DownloadManager", "downloadFileTo").empty());
    }
}

TEST(DownloadManager, DelegateFailsWithoutAManager)
{
    z2test::TempHome home;
    char url[] = "/files/x";
    std::string destination = home / "x";
    ClientLocalConfiguration configuration;
    DownloadManager manager(configuration);
    {
        const DownloadManager::StaticDownloadWrapper::RunScope run(manager, StopToken());
        EXPECT_FALSE(DownloadManager::StaticDownloadWrapper::downloadFileTo(nullptr, destination.data()));
    }
    // The run that ended took its manager out of the delegate.
    z2test::LogCapture capture;
    EXPECT_FALSE(DownloadManager::StaticDownloadWrapper::downloadFileTo(url, destination.data()));
    EXPECT_EQ(std::vector<std::string>{"StaticDownloadWrapper is not configured !"},
              capture.texts("StaticDownloadWrapper", "downloadFromConfig"));
}

TEST(DownloadManager, DelegateKeepsExceptionsFromItsCaller)
{
    z2test::TempHome home;
    home.writeFile("blocker", "a file where a directory is needed");
    ClientLocalConfiguration configuration;
    DownloadManager manager(configuration);
    const DownloadManager::StaticDownloadWrapper::RunScope run(manager, StopToken());
    char url[] = "/files/x";
    std::string destination = home / "blocker/sub/x";
    z2test::LogCapture capture;
    EXPECT_THROW(manager.downloadFileTo(url, owned(destination), StopToken()), EFile);
    EXPECT_FALSE(DownloadManager::StaticDownloadWrapper::downloadFileTo(url, destination.data()));
}

}  // namespace
