// The platform's system log: where every finished log line goes, without
// its date, whatever the file of its category.
//
// A line is handed to the log daemon's socket (/dev/log) as one datagram of
// the protocol the C library's syslog() speaks, without waiting: a daemon
// that reads nothing (stuck, or waiting on a remote server that the network
// lost) must never hold the program, and syslog() would block in its send.
// A line that the socket does not take at once (its queue full, no daemon)
// is dropped and counted; the first line the daemon takes again is
// preceded by one that says how many were dropped.
#pragma once

namespace z2iveroded {
namespace arch {

// Hands one line (NUL-terminated) to the system log as a user-level
// message, or drops it at once. Any thread; it never waits on the daemon.
void systemLog(const char* line);

}  // namespace arch
}  // namespace z2iveroded
