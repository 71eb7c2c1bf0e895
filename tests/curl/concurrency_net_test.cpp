#include "libs/curl/curlwrapper.h"

#include "tests/curl/curltest.h"
#include "tests/curl/peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// OpenSSL is not built for ThreadSanitizer: the atomic reference counts that
// order the TLS sessions shared between handles are invisible to it, so the
// last release of a session looks like a race with its earlier readers.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcrypto.so\nrace:libssl.so\n";
}

namespace z2iveroded {
namespace {

using z2test::owned;

// Requests on several threads share the cookie store, the name cache and
// the TLS sessions through the session's one lock, while another thread
// keeps putting cookies in.
TEST(CurlSessionConcurrency, ThreadsShareOneSessionWhileCookiesAreSet)
{
    const int threads = 8;
    const int requestsEach = 25;
    const String url = owned(z2test::Peers::get().url("https", "/echo"));
    std::unique_ptr<z2test::UncheckedSession> session(new z2test::UncheckedSession);
    session->setUserAgent("z2-client/1.0");

    std::atomic<int> failures(0);
    std::atomic<int> running(threads);
    std::thread cookies([&] {
        for (unsigned int i = 0; running.load() > 0; ++i) {
            http::SetCookie cookie;
            cookie.setName("n" + toString(i % 16));
            cookie.setValue(toString(i));
            cookie.setDomain("localhost");
            cookie.setPath("/");
            session->setCookie(cookie);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < requestsEach; ++i) {
                Memory reply;
                RequestInfo info;
                if (!session->request(url, reply, info) || info.m_respHeader.getResponseCode() != 200) {
                    ++failures;
                }
            }
            --running;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    cookies.join();
    EXPECT_EQ(0, failures.load());
    session.reset();
}

}  // namespace
}  // namespace z2iveroded
