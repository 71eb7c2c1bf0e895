/*
 * Forwards the wrapper's operations to OpenSSL and routes BIO events to a Callback object through
 * the BIO's callback argument.
 */
#include "libs/openssl/bio_wrapper.h"

namespace z2iveroded {
namespace tls {

IO::IO(Method& method) : m_bio(BIO_new(method.handle())) {}

void IO::destroy()
{
    // Other copies of this wrapper keep the pointer too and must not use it afterwards.
    BIO_free(m_bio);
}

void IO::setRetryRead()
{
    BIO_set_retry_read(m_bio);
}

void IO::setRetryWrite()
{
    BIO_set_retry_write(m_bio);
}

void IO::clearRetryFlags()
{
    BIO_clear_retry_flags(m_bio);
}

void IO::setCallback(Callback& callback)
{
    BIO_set_callback(m_bio, notify);
    BIO_set_callback_arg(m_bio, reinterpret_cast<char*>(&callback));
}

long IO::notify(BIO* bio, int oper, const char* argp, int argi, long argl, long ret)
{
    Callback* callback = reinterpret_cast<Callback*>(BIO_get_callback_arg(bio));
    IO wrapper(bio);
    // OpenSSL acts on the returned value: it can stop an operation beforehand or replace its
    // result afterwards.
    return callback->notify(wrapper, oper, argp, argi, argl, ret);
}

}  // namespace tls
}  // namespace z2iveroded
