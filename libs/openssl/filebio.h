// A key, certificate, revocation list or parameter file for OpenSSL's
// readers, read once: the path is opened once, without waiting on what it
// names (a FIFO put in the file's place waits for no writer), close-on-exec
// (a program that a module starts meanwhile inherits no descriptor of the
// user's key), judged a regular file on that descriptor, and read whole;
// the descriptor is closed before anything is parsed. The readers take the
// bytes as a memory BIO, and the bytes are wiped when the object goes: a
// private key may be among them.
//
// Every reader of such a file in the toolkit goes through here, never
// through an open by name of its own or of OpenSSL's. One thread uses an
// object; it never throws.
#pragma once

#include "libs/base/regularfile.h"

#include <openssl/bio.h>
#include <openssl/x509_vfy.h>

#include <cstddef>

namespace z2iveroded {
namespace tls {

class FileBio {
public:
    explicit FileBio(const char* path);
    ~FileBio();
    FileBio(const FileBio&) = delete;
    FileBio& operator=(const FileBio&) = delete;

    // The file's bytes from their start, or null when it was not read:
    // kind() tells why (Regular: a read failed, or no memory).
    BIO* bio() const { return m_bio; }
    FileKind kind() const { return m_kind; }

    // Adds the certificates and revocation lists of PEM bytes to the store,
    // as OpenSSL's file lookup does with a file: the count added, 0 when
    // there is none or one is refused.
    int addPemToStore(X509_STORE* store) const;

private:
    // The memory that holds the bytes, all of it wiped at the end.
    unsigned char* m_bytes = nullptr;
    std::size_t m_room = 0;
    BIO* m_bio = nullptr;
    FileKind m_kind = FileKind::Missing;
};

}  // namespace tls
}  // namespace z2iveroded
