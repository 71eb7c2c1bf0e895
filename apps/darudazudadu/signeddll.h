// Module signature files: the description of a module (version, name,
// signing date, SHA-256 of the module file) and an RSA signature over it,
// stored as XML beside the module as "<module>.sig". The client checks a
// module against the key built into the program before it loads it; the
// producer side signs a module with the matching private key. The paths in
// its log lines hold names from the gateway, which the log escapes.
#pragma once

#include "libs/base/contentsigner.h"
#include "libs/base/serialize.h"
#include "libs/base/string.h"
#include "libs/openssl/rsa_wrapper.h"

namespace z2iveroded {

// What a signature covers. Positionally (the signed byte form) the four
// texts in order; keyed under "version", "name", "signdate", "sha256", each
// mandatory (a missing one throws the reader's EKeyReader).
class DllInfos : public ISerialize {
public:
    String getVersion() const { return m_version; }
    String getName() const { return m_name; }
    String getSignDate() const { return m_signdate; }
    String getSha256() const { return m_sha256; }
    void setVersion(const String& version) { m_version = version; }
    void setName(const String& name) { m_name = name; }
    void setSignDate(const String& signdate) { m_signdate = signdate; }
    void setSha256(const String& sha256) { m_sha256 = sha256; }

    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    String m_version;
    String m_name;
    String m_signdate;
    String m_sha256;
};

// One signature file: the description, then "signature" (Base64 of the
// RSA PKCS#1 v1.5 signature over the SHA-1 of the description's byte form).
// Save it with xml::Parser::write under the document element "dll".
class SignedDll : public ISerialize {
public:
    SignedDll() : m_signer(m_infos) {}
    SignedDll(const SignedDll&) = delete;
    SignedDll& operator=(const SignedDll&) = delete;

    DllInfos& getInfos() { return m_infos; }
    const DllInfos& getInfos() const { return m_infos; }
    String getSignature() const { return m_signature; }
    void setSignature(const String& signature) { m_signature = signature; }

    // Loads the file's document element "dll". Every failure throws
    // EBadSignature after an ERROR line ("SignedDll", "loadFromFile"):
    // "Missing signature file: " + path when there is no file, "Error while
    // parsing signature" for a file that is not a "dll" document or lacks a
    // key, "Cannot open dll signature " + path when it cannot be read,
    // "Unhandled exception while parsing signature" and what it was
    // (caughtexception.h) for an exception of no such kind. A path that
    // does not open for another reason than a missing file (too long, no
    // descriptor left) gets the ERROR line "Cannot open \"" + path + "\": "
    // and the system's reason before the missing file's.
    void loadFromFile(const String& path);
    // True when the module's SHA-256 equals the described one byte for byte
    // and the key verifies the signature; otherwise false after the ERROR
    // line ("FileSignature", "verify") "bad hash " or "bad signature".
    bool verify(tls::RSA& key, const String& modulePath) const;
    // Standard Base64 of the SHA-256 of the file's bytes. Throws EFile when
    // the file cannot be opened.
    static String hashFile(const String& modulePath);
    // The producer side: sets sha256 from the module, signdate to the local
    // time now and the signature made with the signing key; version and name
    // stay as the caller set them. Throws EFile for a module that cannot be
    // opened; a key that cannot sign leaves the signature empty.
    void compute(ISign& signingKey, const String& modulePath);

    // Keyed: the description's keys, then "signature". Positional: the
    // description, then the signature.
    void write(IReader& reader) override;
    void write(IKeyReader& reader) override;
    void read(IWriter& writer) const override;
    void read(IKeyWriter& writer) const override;

private:
    DllInfos m_infos;
    String m_signature;
    ContentSigner m_signer;
};

// The check made before a module is loaded: the signature file must
// describe the module and verify with the key built into the program.
// Returns when the module is authentic; otherwise throws EBadSignature
// (name "EBadSignature"), after the ERROR line ("DarudaZudadu",
// "verifyDllSignature") "Bad dll signature for " + module path when the
// file was read but does not match.
void verifyDllSignature(const String& modulePath, const String& signaturePath);

}  // namespace z2iveroded
