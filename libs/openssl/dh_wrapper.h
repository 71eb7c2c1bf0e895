// Diffie-Hellman parameters handed to a TLS context. A plain holder of one
// OpenSSL pointer: it neither creates nor frees the parameters, and copies
// share the pointer. Whoever read the parameters frees them.
#pragma once

#include <openssl/dh.h>

namespace z2iveroded {
namespace tls {

class DH {
public:
    DH() = default;
    explicit DH(dh_st* parameters) : m_dh(parameters) {}
    DH(const DH&) = default;
    DH& operator=(const DH&) = default;

    operator dh_st*() const { return m_dh; }
    dh_st* handle() const { return m_dh; }

private:
    dh_st* m_dh = nullptr;
};

}  // namespace tls
}  // namespace z2iveroded
