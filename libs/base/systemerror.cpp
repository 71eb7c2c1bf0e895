/*
 * Puts the system's text for an error number into log lines.
 */
#include "libs/base/systemerror.h"

#include "libs/base/log.h"

#include <cstring>

namespace z2iveroded {

String systemErrorText(int error)
{
    char buffer[256];
    // The returned pointer is used because GNU strerror_r may leave buffer untouched.
    return copy(::strerror_r(error, buffer, sizeof buffer));
}

void logSystemError(const String& className, const String& method, const String& what, int error)
{
    log(LOG_ERROR, className, method, what + ": " + systemErrorText(error));
}

}  // namespace z2iveroded
