// The public key that module signature files are verified with. It is a
// constant of the build (its PEM file is chosen at configure time), never
// read from disk at run time.
#pragma once

namespace z2iveroded {
namespace detail {

// PEM text of an RSA SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----").
extern const char* const moduleVerificationKey;

}  // namespace detail
}  // namespace z2iveroded
