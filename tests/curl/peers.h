// The loopback peers of the HTTPS client's network tests, started on first
// use and stopped at exit: tests/curl/peers.py (HTTPS servers with a good
// and a wrong certificate, scripted CONNECT, SOCKS5 and SOCKS4 proxies), and
// on demand nghttpd (HTTP/2 over TLS) and tinyproxy. Every peer listens on
// 127.0.0.1 only; the proxy variables of the environment are cleared, so
// nothing else is ever asked.
#pragma once

#include "tests/support/childprocess.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef Z2_SOURCE_DIR
#error "the tests are built with Z2_SOURCE_DIR"
#endif

namespace z2test {

// libcurl takes a proxy from these when a request names none.
inline void clearProxyEnvironment()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

class Peers {
public:
    static constexpr const char* proxyUser = "user";
    static constexpr const char* proxyPassword = "secret";

    // The process's peers; starts them on the first call.
    static Peers& get()
    {
        static Peers peers;
        return peers;
    }

    int port(const std::string& name) const { return m_ports.at(name); }
    // "https://localhost:<port of the peer><path>".
    std::string url(const std::string& peer, const std::string& path) const
    {
        return "https://localhost:" + std::to_string(port(peer)) + path;
    }
    std::string proxyAddress(const std::string& peer) const { return "127.0.0.1:" + std::to_string(port(peer)); }

    // The proxies' journal lines since the last clearJournal.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_home / "journal.txt");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    void clearJournal() const { std::ofstream(m_home / "journal.txt", std::ios::trunc); }

    // nghttpd over the good certificate, serving small.txt ("small\n") and
    // whatever a test put into docDir().
    int http2Port()
    {
        if (!m_nghttpd.process) {
            m_nghttpd = startOnFreePort(
                [this](int port) {
                    return std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", docDir(), std::to_string(port),
                                                    m_home / "good.key", m_home / "good.crt"};
                },
                m_home / "nghttpd.log", std::chrono::seconds(10));
        }
        return m_nghttpd.port;
    }
    std::string docDir() const { return m_home / "docs"; }

    // tinyproxy allowing CONNECT to the HTTPS peer and to nghttpd.
    int tinyproxyPort()
    {
        if (!m_tinyproxy.process) {
            m_tinyproxy = startOnFreePort(
                [this](int port) {
                    std::ostringstream conf;
                    conf << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                         << "ConnectPort " << m_ports.at("https") << "\nConnectPort " << http2Port() << "\n";
                    m_home.writeFile("tinyproxy.conf", conf.str());
                    return std::vector<std::string>{"tinyproxy", "-d", "-c", m_home / "tinyproxy.conf"};
                },
                m_home / "tinyproxy.log", std::chrono::seconds(10));
        }
        return m_tinyproxy.port;
    }

private:
    Peers()
    {
        clearProxyEnvironment();
        m_home.writeFile("docs/small.txt", "small\n");
        m_python.reset(new ChildProcess({"python3", std::string(Z2_SOURCE_DIR) + "/tests/curl/peers.py",
                                         m_home.path(), proxyUser, proxyPassword},
                                        m_home / "peers.log", ChildProcess::PIPE_OUTPUT));
        std::istringstream ready(m_python->readLine(std::chrono::seconds(30)));
        std::string word;
        ready >> word;
        if (word != "ready") {
            throw std::runtime_error("peers.py did not start; see " + (m_home / "peers.log"));
        }
        while (ready >> word) {
            const size_t equals = word.find('=');
            m_ports[word.substr(0, equals)] = std::stoi(word.substr(equals + 1));
        }
    }

    TempHome m_home;
    std::map<std::string, int> m_ports;
    std::unique_ptr<ChildProcess> m_python;
    PortServer m_nghttpd;
    PortServer m_tinyproxy;
};

}  // namespace z2test
