// A PKCS#12 file held in memory: loaded, saved, its certificate read, its
// password checked and changed. Also the default password list that opens
// user certificate files configured without a password. A plain holder of
// one OpenSSL pointer: copies share it and only destroy() or dispose()
// frees it. Failures are results after a log line; nothing throws.
#pragma once

#include "libs/base/string.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace z2iveroded {
namespace tls {

class Pkcs12 {
public:
    Pkcs12() = default;

    // Four passwords joined by ';', tried in this order where a
    // certificate file is opened without a configured password.
    static String defaultPasswords();

    // Decodes the DER file, read once (FileBio), into an empty holder; true
    // on success, else an ERROR line ("cannot open file", also for a path
    // that names no regular file; "cannot parse pkcs12") and the holder
    // stays empty.
    bool load(const char* path);

    // The operations below need a loaded structure: the caller checks
    // valid() first.

    // Writes the structure in DER form in place of the target, whole or not
    // at all (placeFile): a failed, interrupted or killed save leaves the
    // target as it was and no copy of the key beside it; the file has
    // File::ms_writtenFileMode (0600), as it holds a private key. A failure
    // is false after the ERROR line "Cannot save \"<path>\": " and the
    // system's reason, then "cannot open file" when the new file could not
    // be made (for instance in a directory that does not exist).
    bool save(const char* path);
    // The certificate (a reference for the caller), or null after the
    // ERROR line "cannot get certificate" when the password does not open
    // the structure.
    x509_st* getCertificate(const char* password);
    // 1 when the structure now has the new password; 0 (nothing changed)
    // when the old one is wrong. Nothing is logged. A structure that
    // OpenSSL cannot re-encrypt in place is made again from its
    // certificate, key and chain under the new password.
    int changePassword(const char* oldPassword, const char* newPassword);
    // Whether the password (up to its NUL) opens the structure's MAC.
    bool verifyPassword(const char* password);

    void destroy();
    // The same as destroy(), for AutoDispose.
    void dispose() { destroy(); }
    bool valid() const { return m_pkcs12 != nullptr; }
    PKCS12* handle() const { return m_pkcs12; }

private:
    // The same content under the new password, in OpenSSL's default ciphers.
    int rebuild(const char* oldPassword, const char* newPassword);

    PKCS12* m_pkcs12 = nullptr;
};

namespace detail {
// Whether the text after the last '.' of the path is p12, pkcs12 or pfx,
// in any case: the endings by which PKCS#12 files are told from PEM ones.
bool isPkcs12Path(const char* path);
}  // namespace detail

}  // namespace tls
}  // namespace z2iveroded
