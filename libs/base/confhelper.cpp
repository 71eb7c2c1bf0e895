/*
 * Builds and writes the log lines for keys that are absent or cannot be read, so that the
 * templates in the header need no log include.
 */
#include "libs/base/confhelper.h"

#include "libs/base/log.h"

namespace z2iveroded {
namespace detail {

void logMissingTag(const char* function, const String& name)
{
    log(LOG_ERROR, "ConfReadHelper", function, String("Missing tag: <") + name + ">");
}

void logUnreadableKey(const Exception& e, const char* file, int line, const String& name)
{
    log(LOG_TRACE, "Exception", "catch", e.trace(file, line));
    log(LOG_ERROR, "ConfReadHelper", "readKey", String("Error while reading key: \"") + name + "\"");
}

}  // namespace detail
}  // namespace z2iveroded
