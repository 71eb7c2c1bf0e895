// The platform's system log: where every finished log line goes, without
// its date, whatever the file of its category.
#pragma once

namespace z2iveroded {
namespace arch {

// Hands one line (NUL-terminated) to syslog as a user-level message.
void systemLog(const char* line);

}  // namespace arch
}  // namespace z2iveroded
