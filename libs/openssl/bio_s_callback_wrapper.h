// One callback BIO and where its traffic goes: the TLS engine's writes,
// reads and reset requests reach a Notify object (the TLS channel's
// ciphertext buffers). Would-block exceptions of the target become the
// BIO's retry flags, so OpenSSL reports WANT_READ or WANT_WRITE; end of
// stream becomes a read of 0; any other toolkit exception a hard error.
#pragma once

#include "libs/openssl/bio_wrapper.h"

namespace z2iveroded {
namespace tls {

class SCallback : public IO {
public:
    class Notify {
    public:
        virtual ~Notify() = default;
        // The bytes the TLS engine writes; returns how many were taken.
        virtual int send(const char* data, int n) = 0;
        // Fills the buffer with up to n bytes for the TLS engine; returns
        // how many. Throws ESocketWouldBlock when none are there yet and
        // ESocketNullByteRecv at the end of the stream.
        virtual int recv(char* buffer, int n) = 0;
        // The TLS engine asked for a reset.
        virtual void close() = 0;
    };

    // Makes the BIO. It belongs to whoever takes it (the TLS object it is
    // given to frees it); this object must outlive its use, and so must
    // the target.
    SCallback();
    // The BIO's record points at this object.
    SCallback(const SCallback&) = delete;
    SCallback& operator=(const SCallback&) = delete;

    void setNotify(Notify& notify) { m_notify = &notify; }

    // The functions recorded in the BIO; user is the SCallback.
    static int callback_write(void* user, const char* data, int n);
    static int callback_read(void* user, char* buffer, int n);
    static void callback_close(void* user);

private:
    Notify* m_notify = nullptr;
};

}  // namespace tls
}  // namespace z2iveroded
