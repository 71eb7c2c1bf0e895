// Signs and verifies a storable object through its canonical byte form (the
// string writer's): an RSA signature (SHA-1, PKCS#1 v1.5) carried as Base64
// text. Module signature files are checked this way. Nothing is logged and
// nothing is thrown: the caller reports the outcome.
#pragma once

#include "libs/base/serialize.h"
#include "libs/openssl/rsa_wrapper.h"

namespace z2iveroded {

class ContentSigner {
public:
    // The content must outlive the signer.
    explicit ContentSigner(const ISerialize& content) : m_content(content) {}
    ContentSigner(const ContentSigner&) = delete;
    ContentSigner& operator=(const ContentSigner&) = delete;

    // The Base64 text of the signer's signature of the content's byte form;
    // String::null when the signer fails (a public key cannot sign).
    String computeSignature(ISign& signer) const;
    // True exactly when the Base64 signature text is the key's valid
    // signature of the content's byte form.
    bool verifySignature(tls::RSA& key, const String& signature) const;

private:
    String byteForm() const;

    const ISerialize& m_content;
};

}  // namespace z2iveroded
