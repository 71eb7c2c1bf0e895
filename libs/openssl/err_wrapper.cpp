/*
 * Turns OpenSSL error codes into text by direct calls, and empties the thread's error queue once
 * its oldest entry is taken.
 */
#include "libs/openssl/err_wrapper.h"

#include <openssl/err.h>

namespace z2iveroded {
namespace tls {

const char* Error::getString(unsigned long code)
{
    return ERR_error_string(code, nullptr);
}

const char* Error::getString(unsigned long code, char* buffer)
{
    return ERR_error_string(code, buffer);
}

const char* Error::getLibString(unsigned long code)
{
    return ERR_lib_error_string(code);
}

const char* Error::getFuncString(unsigned long code)
{
    return ERR_func_error_string(code);
}

const char* Error::getReasonString(unsigned long code)
{
    return ERR_reason_error_string(code);
}

String Error::takeError()
{
    char buffer[256];
    // The text is copied because the local buffer ends with this call.
    const String text = copy(getString(ERR_get_error(), buffer));
    ERR_clear_error();
    return text;
}

}  // namespace tls
}  // namespace z2iveroded
