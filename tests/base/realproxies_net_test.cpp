// The connectors against real proxy servers (squid, tinyproxy, dante), each
// started in the foreground from a configuration written into the test's
// temporary directory, listening on 127.0.0.1 and asked only for a loopback
// echo server of the test.
#include "libs/base/net/httpconnectio.h"
#include "libs/base/net/proxy.h"
#include "libs/base/net/proxyerrors.h"

#include "tests/base/proxynotify.h"
#include "tests/base/proxyservers.h"
#include "tests/support/childprocess.h"
#include "tests/support/logcapture.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

const unsigned int kWait = 10000;

// Echoes every byte back, one connection after another, until destroyed.
class EchoServer {
public:
    // The thread starts last, once the socket listens and m_port holds its number, so run() finds
    // every member ready and target() is right as soon as the constructor returns.
    EchoServer()
    {
        m_fd = z2test::listenOnLoopback(8, m_port);
        m_thread = std::thread([this] { run(); });
    }
    // run() polls m_fd until it sees m_stop, so the socket may be closed only after the join.
    // ready() gives up after 50 ms, which lets both loops of run() notice m_stop even when no
    // client sends anything.
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::string target() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    bool ready(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    // Serves one client at a time: a second one waits in the listen queue until the first has
    // gone. An end of stream, an error or a partial send ends the current connection.
    void run()
    {
        while (!m_stop) {
            if (!ready(m_fd)) {
                continue;
            }
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[1024];
            while (!m_stop) {
                if (!ready(client)) {
                    continue;
                }
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
            ::close(client);
        }
    }

    int m_fd;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the command through the shell and returns its standard output without the newlines at its
// end, since the caller adds its own. If the pipe cannot be opened, the result is empty.
std::string outputOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// A derived fixture calls start() with a function that writes the proxy's configuration; a test
// then builds a channel(), opens it with connect() and proves it with expectEcho(). port is 0
// until start() has run, so no channel may be made before that.
class RealProxy : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so installed() zeroes the counts here and a
    // test's expected count covers all its own tunnels together.
    RealProxy() : notify(z2test::CountingNotify::installed())
    {
        // Servers that drop their privileges still reach their files.
        ::chmod(home.path().c_str(), 0711);
    }
    // The three switches are static, not part of one connector, so a test that turns one off would
    // otherwise change the tests that run after it.
    ~RealProxy() override
    {
        HttpProxyIO::enableNtlm(true);
        HttpProxyIO::enableDigest(true);
        HttpProxyIO::enableBasic(true);
    }

    // Starts the proxy that argvFor(port) writes the configuration of and
    // runs, on a free port, which goes into port.
    void start(const std::function<std::vector<std::string>(int)>& argvFor, const std::string& log)
    {
        server = z2test::startOnFreePort(argvFor, log, std::chrono::seconds(30));
        port = server.port;
    }

    // A channel through the proxy; connect() opens the tunnel to the echo
    // server.
    gc::Pointer<IO> channel(Proxy::Type type, int port, const Credentials& credentials)
    {
        Proxy setting(type, copy(("127.0.0.1:" + std::to_string(port)).c_str()));
        setting.getCredentials() = credentials;
        // The proxy's own address comes from setting; the address later given to connect() is the
        // target behind the proxy.
        gc::Pointer<IO> top(setting.create());
        gc::Pointer<IO> transport(IO::create(IO::CLIENT, IO::TCP));
        top->setNext(transport);
        return top;
    }

    void expectEcho(gc::Pointer<IO>& tunnel)
    {
        tunnel->write(String("ping through the proxy"), nomutex);
        // The text has 22 characters, so there is no room for a terminator and the string is built
        // from an explicit length.
        char back[22];
        tunnel->read(back, sizeof back, nomutex);
        EXPECT_EQ("ping through the proxy", std::string(back, sizeof back));
    }

    void connect(gc::Pointer<IO>& tunnel) { tunnel->connect(Address(copy(echo.target().c_str())), kWait, nomutex, String()); }

    // Members are destroyed from last to first, so server goes before echo, which it forwards to,
    // and before home, which holds its configuration and logs.
    z2test::TempHome home;
    EchoServer echo;
    z2test::CountingNotify& notify;
    z2test::PortServer server;
    int port = 0;
};

const Credentials kAlice(copy("alice"), copy("secret"), String());
const Credentials kWrong(copy("alice"), copy("wrong"), String());

class Squid : public RealProxy {
protected:
    void SetUp() override
    {
        const std::string dir = home / "squid";
        // The same login is stored twice: the Basic helper gets a salted apr1 hash, the Digest
        // helper the password in plain text.
        home.writeFile("squid/passwd", "alice:" + outputOf("openssl passwd -apr1 -salt z2salt12 secret") + "\n");
        home.writeFile("squid/digest", "alice:secret\n");
        // The empty entry stands for the directory itself, where squid has to create its pid file
        // and cache.log after dropping root.
        for (const char* file : {"", "/passwd", "/digest"}) {
            z2test::giveTo(dir + file, "proxy");
        }
        start(
            [&](int chosen) {
                // The port is known only inside this function, so the file is written here. Squid
                // takes the first http_access line that matches, so the allow line must stay above
                // the deny.
                home.writeFile("squid/squid.conf",
                               z2test::squidConfig(dir, chosen,
                               "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir + "/passwd\n"
                               "auth_param basic realm z2test\n"
                               "auth_param digest program /usr/lib/squid/digest_file_auth " + dir + "/digest\n"
                               "auth_param digest realm z2test\n"
                               "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                               "auth_param ntlm children 2\n"
                               "acl authenticated proxy_auth REQUIRED\n"
                               "http_access allow authenticated\n"
                               "http_access deny all\n"));
                z2test::giveTo(dir + "/squid.conf", "proxy");
                return std::vector<std::string>{"squid", "-N", "-f", dir + "/squid.conf"};
            },
            home / "squid.out");
    }
};

TEST_F(Squid, BasicWithRightAndWrongCredentials)
{
    // Squid offers three schemes; with NTLM and Digest switched off before connecting, Basic is
    // the one left. These tests expect getType() to give 1 for Basic, 2 for Digest and 3 for NTLM.
    HttpProxyIO::enableNtlm(false);
    HttpProxyIO::enableDigest(false);
    gc::Pointer<IO> tunnel = channel(Proxy::HTTP, port, kAlice);
    connect(tunnel);
    EXPECT_EQ(1, dynamic_cast<HttpProxyIO&>(*tunnel).getType());
    expectEcho(tunnel);

    gc::Pointer<IO> refused = channel(Proxy::HTTP, port, kWrong);
    EXPECT_THROW(connect(refused), EHttpProxyIO);
    // The count covers both tunnels of the test. Tinyproxy's test expects 1 instead, because there
    // the first Basic attempt meets a closed connection rather than a refusal.
    EXPECT_EQ(2, notify.credentialsRefused);
}

TEST_F(Squid, DigestWithRightAndWrongCredentials)
{
    HttpProxyIO::enableNtlm(false);
    gc::Pointer<IO> tunnel = channel(Proxy::HTTP, port, kAlice);
    connect(tunnel);
    EXPECT_EQ(2, dynamic_cast<HttpProxyIO&>(*tunnel).getType());
    expectEcho(tunnel);

    gc::Pointer<IO> refused = channel(Proxy::HTTP, port, kWrong);
    EXPECT_THROW(connect(refused), EHttpProxyIO);
    EXPECT_EQ(2, notify.credentialsRefused);
}

TEST_F(Squid, NtlmIsPreferredAndAccepted)
{
    // No scheme is switched off, so type 3 shows the preference. The ntlm_fake_auth helper does
    // not check passwords, so this proves the exchange, not the secret.
    gc::Pointer<IO> tunnel = channel(Proxy::HTTP, port, Credentials("alice", "secret", "CORP"));
    connect(tunnel);
    EXPECT_EQ(3, dynamic_cast<HttpProxyIO&>(*tunnel).getType());
    expectEcho(tunnel);
    EXPECT_EQ(0, notify.credentialsRefused);
}

class Tinyproxy : public RealProxy {
protected:
    void SetUp() override
    {
        start(
            [&](int chosen) {
                home.writeFile("tinyproxy.conf", "Port " + std::to_string(chosen) + "\n"
                                                 "Listen 127.0.0.1\n"
                                                 "Timeout 30\n"
                                                 "MaxClients 10\n"
                                                 "Allow 127.0.0.1\n"
                                                 "BasicAuth alice secret\n"
                                                 "LogFile \"" + home / "tinyproxy.log" + "\"\n");
                return std::vector<std::string>{"tinyproxy", "-d", "-c", home / "tinyproxy.conf"};
            },
            home / "tinyproxy.out");
    }
};

TEST_F(Tinyproxy, ClosesAfterItsRefusalSoBasicGoesOverANewConnection)
{
    z2test::LogCapture capture;
    gc::Pointer<IO> tunnel = channel(Proxy::HTTP, port, kAlice);
    connect(tunnel);
    EXPECT_EQ(1, dynamic_cast<HttpProxyIO&>(*tunnel).getType());
    const std::vector<std::string> lines = capture.texts("HttpProxyIO", "connect");
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "BASIC"));
    expectEcho(tunnel);
}

TEST_F(Tinyproxy, WrongCredentialsAreRefusedOnTheSecondConnection)
{
    // The first Basic attempt meets the closed connection, not a refusal.
    gc::Pointer<IO> refused = channel(Proxy::HTTP, port, kWrong);
    EXPECT_THROW(connect(refused), EHttpProxyIO);
    EXPECT_EQ(1, notify.credentialsRefused);
}

// Has no SetUp(): each test picks its own method and must call startDante() before channel().
class Dante : public RealProxy {
protected:
    void startDante(const std::string& method)
    {
        // Changing to another account takes root, so without it the two user lines are left out.
        const std::string users = z2test::runningAsRoot() ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
        start(
            [&](int chosen) {
                // The client rule decides who may connect to the server, the socks rule which
                // requests it serves: here only connect requests to loopback addresses, which is
                // enough to reach the echo server.
                home.writeFile("danted.conf", "logoutput: " + home / "danted.log" + "\n"
                                              "internal: 127.0.0.1 port = " + std::to_string(chosen) + "\n"
                                              "external: 127.0.0.1\n"
                                              "clientmethod: none\n"
                                              "socksmethod: " + method + "\n" + users +
                                              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                              "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n");
                return std::vector<std::string>{"danted", "-f", home / "danted.conf"};
            },
            home / "danted.out");
    }
};

TEST_F(Dante, Socks4AndSocks5WithoutAuthentication)
{
    startDante("none");
    for (Proxy::Type type : {Proxy::SOCKS4, Proxy::SOCKS5}) {
        // The tunnel goes out of scope with each turn of the loop, as it must: EchoServer would
        // not take the SOCKS5 connection while the SOCKS4 one is still open.
        gc::Pointer<IO> tunnel = channel(type, port, kAlice);
        connect(tunnel);
        expectEcho(tunnel);
    }
}

// dante checks user names and passwords against the machine's accounts.
class SystemAccount {
public:
    static constexpr const char* name = "z2proxytest";
    static constexpr const char* password = "Z2-proxy-secret";

    SystemAccount()
    {
        // True only when both useradd and chpasswd succeed. If an account of that name already
        // exists, useradd fails, m_made is false and the destructor leaves that account alone.
        m_made = std::system((std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name +
                              " 2>/dev/null && echo '" + name + ":" + password + "' | chpasswd")
                                 .c_str()) == 0;
    }
    ~SystemAccount()
    {
        if (m_made) {
            std::system((std::string("userdel ") + name).c_str());
        }
    }
    SystemAccount(const SystemAccount&) = delete;
    SystemAccount& operator=(const SystemAccount&) = delete;

    bool made() const { return m_made; }

private:
    bool m_made;
};

TEST_F(Dante, Socks5WithUserAndPassword)
{
    const char* ci = std::getenv("CI");
    // In CI the test does not skip without root: it goes on and fails at the assertion below if
    // the account cannot be made, so the gap shows.
    if (!z2test::runningAsRoot() && !(ci && std::string(ci) == "true")) {
        GTEST_SKIP() << "needs a dedicated system account, made only as root or in CI";
    }
    SystemAccount account;
    ASSERT_TRUE(account.made()) << "cannot create the account " << SystemAccount::name;
    startDante("username");

    gc::Pointer<IO> tunnel = channel(Proxy::SOCKS5, port, Credentials(SystemAccount::name, SystemAccount::password, ""));
    connect(tunnel);
    expectEcho(tunnel);

    gc::Pointer<IO> refused = channel(Proxy::SOCKS5, port, Credentials(SystemAccount::name, "wrong", ""));
    EXPECT_THROW(connect(refused), ESocks5IO);
    EXPECT_EQ(1, notify.credentialsRefused);
}

}  // namespace
}  // namespace z2iveroded
