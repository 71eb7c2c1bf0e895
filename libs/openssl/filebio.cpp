/*
 * Reads one regular file whole into memory that is wiped when freed, and lays a memory BIO over it
 * for OpenSSL's parsers. The constructor does all the file work: it opens, has readWhole fill a
 * Wiped block, closes, then takes the block over and makes the BIO. addPemToStore reads from that
 * BIO later. A null m_bio marks a failure on the way.
 */
#include "libs/openssl/filebio.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace z2iveroded {
namespace tls {

namespace {

const std::size_t firstRoom = 4096;

// Memory that is wiped before it is given back, however it grows.
struct Wiped {
    // No destructor wipes this block: the FileBio that takes it over does.
    unsigned char* bytes = nullptr;
    std::size_t room = 0;

    bool grow(std::size_t size, std::size_t filled)
    {
        // The old block goes only once the new one exists, so after a failure bytes and room still
        // match.
        unsigned char* larger = static_cast<unsigned char*>(OPENSSL_malloc(size));
        if (larger == nullptr) {
            return false;
        }
        if (filled > 0) {
            std::memcpy(larger, bytes, filled);
        }
        OPENSSL_clear_free(bytes, room);
        bytes = larger;
        room = size;
        return true;
    }
};

// The descriptor's bytes to their end, the size the file had when opened
// taken as the first room. False when a read fails or memory runs out.
bool readWhole(int descriptor, Wiped& memory, std::size_t& size)
{
    struct stat status {};
    const std::size_t expected =
        ::fstat(descriptor, &status) == 0 && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    // The extra byte lets the end show without growing: 5000 bytes get a room of 5001, and the
    // second read returns 0.
    if (!memory.grow(expected < firstRoom ? firstRoom : expected + 1, 0)) {
        return false;
    }
    size = 0;
    for (;;) {
        // Growing comes before the read, since a read into no room returns 0 and would pass for
        // the end.
        if (size == memory.room && (memory.room > INT_MAX / 2 || !memory.grow(2 * memory.room, size))) {
            return false;
        }
        const ssize_t n = ::read(descriptor, memory.bytes + size, memory.room - size);
        if (n == 0) {
            return size <= INT_MAX;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
        size += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace

FileBio::FileBio(const char* path)
{
    OpenedFile opened = openRegularFile(String(path), O_RDONLY, Links::Follow, Owner::Anyone);
    m_kind = opened.kind;
    if (m_kind != FileKind::Regular) {
        return;
    }
    Wiped memory;
    std::size_t size = 0;
    const bool read = readWhole(opened.descriptor.get(), memory, size);
    opened.descriptor.close();
    // Taken over after a failed read too, so that the destructor wipes a partial key.
    m_bytes = memory.bytes;
    m_room = memory.room;
    if (read) {
        // The BIO points into m_bytes without copying, so the bytes must outlive it.
        m_bio = BIO_new_mem_buf(m_bytes, static_cast<int>(size));
    }
}

FileBio::~FileBio()
{
    BIO_free(m_bio);
    OPENSSL_clear_free(m_bytes, m_room);
}

int FileBio::addPemToStore(X509_STORE* store) const
{
    if (m_bio == nullptr) {
        return 0;
    }
    // This uses up the BIO, so a second call finds nothing. A null result counts as -1 items and
    // skips the loop.
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(m_bio, nullptr, nullptr, nullptr);
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if ((item->x509 != nullptr && X509_STORE_add_cert(store, item->x509) != 1) ||
            (item->crl != nullptr && X509_STORE_add_crl(store, item->crl) != 1)) {
            count = 0;
            break;
        }
        count += (item->x509 != nullptr ? 1 : 0) + (item->crl != nullptr ? 1 : 0);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    ERR_clear_error();
    return count;
}

}  // namespace tls
}  // namespace z2iveroded
