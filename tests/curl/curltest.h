// Small pieces shared by the HTTPS client tests: String conversions, writer
// sinks and a session whose policies a test chooses and records.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/stringwriter.h"
#include "libs/curl/curlwrapper.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace z2test {

inline std::string text(const z2iveroded::String& s)
{
    return std::string(s.array(), s.length());
}

inline z2iveroded::String owned(const std::string& s)
{
    return z2iveroded::copy(s.data(), static_cast<unsigned int>(s.size()));
}

// An IWriter that throws from the raw write, as a full disk would.
template <class E>
class ThrowingWriter : public z2iveroded::StringWriter {
public:
    explicit ThrowingWriter(E error) : StringWriter(m_sink), m_error(error) {}
    using StringWriter::write;
    void write(const char*, unsigned int) override { throw m_error; }

private:
    z2iveroded::String m_sink;
    E m_error;
};

// A session that checks no certificate: the test servers' are self-signed.
class UncheckedSession : public z2iveroded::CurlSession {
public:
    bool verifySSL(const z2iveroded::String&) override { return false; }
};

// A session whose verifySSL and getProxy answer what the test sets and
// record every question, in order.
class PolicySession : public z2iveroded::CurlSession {
public:
    bool verifySSL(const z2iveroded::String& url) override
    {
        calls.push_back("verifySSL " + text(url));
        return verify(text(url));
    }
    z2iveroded::Proxy getProxy(const z2iveroded::String& url) override
    {
        calls.push_back("getProxy " + text(url));
        return proxy;
    }

    std::function<bool(const std::string&)> verify = [](const std::string&) { return true; };
    z2iveroded::Proxy proxy;
    std::vector<std::string> calls;
};

}  // namespace z2test
