#include "libs/base/arch/systemlog.h"

#include <syslog.h>

namespace z2iveroded {
namespace arch {

void systemLog(const char* line)
{
    syslog(LOG_USER | LOG_INFO, "%s", line);
}

}  // namespace arch
}  // namespace z2iveroded
