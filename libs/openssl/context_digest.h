// The shape shared by the fixed digests over OpenSSL's low-level calls
// (MD5, SHA-1): a context held by value and a one-shot form. A failing
// OpenSSL step is logged once and the digest then yields an empty result.
#pragma once

#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/openssl/err_wrapper.h"

#include <cstddef>

namespace z2iveroded {
namespace tls {
namespace detail {

// Traits give Context, size, name, init, update, final and oneShot with
// OpenSSL's signatures for one algorithm.
template <class Traits>
class ContextDigest {
public:
    ContextDigest() { check(Traits::init(&m_context), "init"); }
    ContextDigest(const ContextDigest&) = default;
    ContextDigest& operator=(const ContextDigest&) = default;

    void update(const Memory& data) { update(data.array(), data.size()); }
    // The n bytes at data, for a caller whose bytes are in no Memory (a
    // transfer's pieces as they arrive).
    void update(const unsigned char* data, unsigned int n)
    {
        if (m_good) {
            check(Traits::update(&m_context, data, n), "update");
        }
    }

    // The digest of everything fed so far; empty after a failed step.
    Memory final()
    {
        if (!m_good) {
            return Memory::null;
        }
        Memory result;
        unsigned char* out = result.reserve(Traits::size);
        if (!check(Traits::final(out, &m_context), "final")) {
            return Memory::null;
        }
        result.resize(Traits::size);
        return result;
    }

    static Memory oneShot(const Memory& data)
    {
        Memory result;
        unsigned char* out = result.reserve(Traits::size);
        if (Traits::oneShot(data.array(), data.size(), out) == nullptr) {
            log(LOG_ERROR, Traits::name, String(Traits::oneShotName), Error::takeError());
            return Memory::null;
        }
        result.resize(Traits::size);
        return result;
    }

private:
    bool check(int result, const char* step)
    {
        m_good = result == 1;
        if (!m_good) {
            log(LOG_ERROR, Traits::name, String(step), Error::takeError());
        }
        return m_good;
    }

    typename Traits::Context m_context;
    bool m_good = false;
};

}  // namespace detail
}  // namespace tls
}  // namespace z2iveroded
