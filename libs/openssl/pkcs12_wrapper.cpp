/*
 * Loads, re-encrypts and writes a PKCS#12 structure held by one raw pointer. load parses it from a
 * FileBio, the password methods work on it in memory, and save encodes it to DER and hands the
 * bytes to placeFile, so a changed password reaches the disk only through a later save. Methods
 * that fail in OpenSSL empty its error queue before they return.
 */
#include "libs/openssl/pkcs12_wrapper.h"

#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/stringaddition.h"
#include "libs/base/systemerror.h"
#include "libs/openssl/filebio.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstddef>

namespace z2iveroded {
namespace tls {

namespace {

// Each default password is kept in two pieces and joined at run time, so
// that none of them stands whole in the binary.
struct PasswordPieces {
    const char* first;
    const char* second;
};

const PasswordPieces defaultPieces[] = {
    {"z2cert-", "default1"},
    {"z2bundle", "-password2"},
    {"z2identity", "-password3"},
    {"z2keyfile", "-password4"},
};

void pkcs12Error(const char* function, const char* text)
{
    log(LOG_ERROR, "tls.Pkcs12", function, text);
}

}  // namespace

namespace detail {

bool isPkcs12Path(const char* path)
{
    const String ending = String(path).rright('.');
    return ending.equalsNoCase2("p12") || ending.equalsNoCase2("pkcs12") || ending.equalsNoCase2("pfx");
}

}  // namespace detail

String Pkcs12::defaultPasswords()
{
    String list;
    for (const PasswordPieces& pieces : defaultPieces) {
        if (!list.empty()) {
            list.append(';');
        }
        list.append(pieces.first);
        list.append(pieces.second);
    }
    return list;
}

bool Pkcs12::load(const char* path)
{
    // This also frees the structure for copies of the holder, whose pointers must not be used
    // after a load.
    destroy();
    const FileBio file(path);
    if (file.bio() == nullptr) {
        pkcs12Error("load", "cannot open file");
        return false;
    }
    m_pkcs12 = d2i_PKCS12_bio(file.bio(), nullptr);
    if (m_pkcs12 == nullptr) {
        ERR_clear_error();
        pkcs12Error("load", "cannot parse pkcs12");
        return false;
    }
    return true;
}

bool Pkcs12::save(const char* path)
{
    // Starting from null makes i2d_PKCS12 allocate the buffer, which is then this method's to
    // free.
    unsigned char* encoded = nullptr;
    const int length = i2d_PKCS12(m_pkcs12, &encoded);
    if (length <= 0) {
        ERR_clear_error();
        return false;
    }
    // Whole or not at all, and nothing of the key left beside the file by a
    // save that is killed (placefile.h).
    const Placement placed = placeFile(path, encoded, static_cast<std::size_t>(length));
    // The encoding can hold the private key, so it is wiped on success and failure alike.
    OPENSSL_clear_free(encoded, static_cast<std::size_t>(length));
    if (placed.error != 0) {
        logSystemError("tls.Pkcs12", "save", String("Cannot save \"") + path + "\"", placed.error);
    }
    if (placed.error != 0 && !placed.made) {
        pkcs12Error("save", "cannot open file");
    }
    return placed.error == 0;
}

x509_st* Pkcs12::getCertificate(const char* password)
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // The key is asked for although it is freed unused: OpenSSL picks the certificate that belongs
    // to it. A null chain argument drops the other certificates.
    if (PKCS12_parse(m_pkcs12, password, &key, &certificate, nullptr) != 1) {
        ERR_clear_error();
        pkcs12Error("getCertificate", "cannot get certificate");
        return nullptr;
    }
    EVP_PKEY_free(key);
    return certificate;
}

int Pkcs12::changePassword(const char* oldPassword, const char* newPassword)
{
    int changed = PKCS12_newpass(m_pkcs12, oldPassword, newPassword);
    // OpenSSL 3.0 re-encrypts only the PKCS#12 ciphers of old, not the
    // PBES2 ones its own tools now write: such a file is made again.
    if (changed != 1 && verifyPassword(oldPassword)) {
        changed = rebuild(oldPassword, newPassword);
    }
    ERR_clear_error();
    return changed;
}

int Pkcs12::rebuild(const char* oldPassword, const char* newPassword)
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    PKCS12* rebuilt = nullptr;
    if (PKCS12_parse(m_pkcs12, oldPassword, &key, &certificate, &chain) == 1) {
        // The alias is the certificate's friendly name and points into it. It is carried over so
        // that the new structure keeps the name; null means none.
        const unsigned char* alias = certificate == nullptr ? nullptr : X509_alias_get0(certificate, nullptr);
        const String name = alias == nullptr ? String() : copy(reinterpret_cast<const char*>(alias));
        // The zeros choose OpenSSL's default ciphers and iteration counts and set no key usage.
        rebuilt = PKCS12_create(newPassword, alias == nullptr ? nullptr : name.str(), key, certificate, chain, 0,
                                0, 0, 0, 0);
    }
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    if (rebuilt == nullptr) {
        return 0;
    }
    // The old structure is freed only now that its replacement exists, so a failed rebuild leaves
    // the holder as it was.
    PKCS12_free(m_pkcs12);
    m_pkcs12 = rebuilt;
    return 1;
}

bool Pkcs12::verifyPassword(const char* password)
{
    // The length -1 makes OpenSSL measure the password itself. Only the MAC is checked; nothing is
    // decrypted.
    const bool accepted = PKCS12_verify_mac(m_pkcs12, password, -1) == 1;
    ERR_clear_error();
    return accepted;
}

void Pkcs12::destroy()
{
    if (m_pkcs12 != nullptr) {
        PKCS12_free(m_pkcs12);
        m_pkcs12 = nullptr;
    }
}

}  // namespace tls
}  // namespace z2iveroded
