/*
 * Connects a callback BIO to a Notify target and translates the target's exceptions into the
 * results OpenSSL expects. The constructor records this object as the BIO's user pointer, so each
 * static callback casts it back and forwards to the target given to setNotify. Before a target is
 * set, reads and writes return 0 and a close does nothing.
 */
#include "libs/openssl/bio_s_callback_wrapper.h"

#include "libs/base/log.h"
#include "libs/base/net/errors.h"
#include "libs/openssl/bio_s_callback.h"

namespace z2iveroded {
namespace tls {

SCallback::SCallback() : IO(BIO_new(BIO_s_callback()))
{
    // If BIO_new failed, the handle is null and this call does nothing.
    BIO_s_callback_set_data(handle(), this, callback_write, callback_read, callback_close);
}

int SCallback::callback_write(void* user, const char* data, int n)
{
    SCallback* self = static_cast<SCallback*>(user);
    if (self == nullptr || self->m_notify == nullptr) {
        return 0;
    }
    try {
        // Exceptions outside the toolkit's Exception type pass through here and are caught in
        // call_write.
        return self->m_notify->send(data, n);
    } catch (const ESocketWouldBlock&) {
        // call_write has already cleared the flags, so this one survives until OpenSSL inspects
        // the -1.
        self->setRetryWrite();
        return -1;
    } catch (const Exception&) {
        return -1;
    }
}

int SCallback::callback_read(void* user, char* buffer, int n)
{
    SCallback* self = static_cast<SCallback*>(user);
    if (self == nullptr || self->m_notify == nullptr) {
        return 0;
    }
    try {
        return self->m_notify->recv(buffer, n);
    } catch (const ESocketWouldBlock&) {
        self->setRetryRead();
        return -1;
    } catch (const ESocketNullByteRecv&) {
        // With no retry flag set, 0 reads as end of stream, not as a wait.
        return 0;
    } catch (const Exception&) {
        return -1;
    }
}

void SCallback::callback_close(void* user)
{
    SCallback* self = static_cast<SCallback*>(user);
    if (self == nullptr || self->m_notify == nullptr) {
        return;
    }
    try {
        self->m_notify->close();
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
    }
}

}  // namespace tls
}  // namespace z2iveroded
