// What tests that run real proxy servers (squid, dante) share: handing the
// server's files to the account it drops to when started as root, and the
// squid configuration lines that keep squid to the test's own directory and
// to 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

namespace z2test {

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Hands a path to the account a server drops to when started as root.
inline void giveTo(const std::string& path, const char* user)
{
    if (const passwd* account = runningAsRoot() ? ::getpwnam(user) : nullptr) {
        ASSERT_EQ(0, ::chown(path.c_str(), account->pw_uid, account->pw_gid)) << path;
    }
}

// A squid configuration listening on 127.0.0.1:port, with its pid file and
// logs in dir, no cache, no pinger and no resolver but loopback; rules
// (authentication helpers, access lines) follow.
inline std::string squidConfig(const std::string& dir, int port, const std::string& rules)
{
    return "http_port 127.0.0.1:" + std::to_string(port) + "\n"
           "pid_filename " + dir + "/squid.pid\n"
           "cache_log " + dir + "/cache.log\n"
           "access_log none\n"
           "cache deny all\n"
           "coredump_dir " + dir + "\n"
           "pinger_enable off\n"
           "netdb_filename none\n"
           "dns_nameservers 127.0.0.1\n"
           "shutdown_lifetime 0 seconds\n" +
           rules;
}

}  // namespace z2test
