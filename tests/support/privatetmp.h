// A /tmp of the test program's own: the program runs in a mount namespace
// of its own in which /tmp is a fresh, empty file system. The program and
// every program it starts then never reach the machine's /tmp: not the
// client's fixed log /tmp/darudazudadu.log (a real user's, which the client
// truncates at start), not its single-instance lock files, not a temporary
// folder. Whatever they leave there goes with the namespace.
//
// The folders below /tmp that the program needs from the machine (the X
// server's sockets and the X authority file that xvfb-run keeps in /tmp,
// unless the program starts X servers of its own, and the paths the
// program names: its build tree or sources when they lie below /tmp) are
// bound back into the fresh /tmp at their places.
//
// As root the namespace is a mount namespace alone; otherwise a user
// namespace in which the user is root comes with it (as `unshare -r -m`).
// The process enters it itself, before its first thread: a new user
// namespace takes a process of one thread, and a new mount namespace is
// the calling thread's alone (later threads inherit it).
#pragma once

#include <string>
#include <vector>

namespace z2test {

// The X servers that the programs in the namespace reach: the machine's
// (their sockets in /tmp/.X11-unix and XAUTHORITY stay reachable), or only
// those that they start themselves, whose sockets and lock files then stay
// in the fresh /tmp. A server started in the namespace must not see the
// machine's sockets without their lock files: it would take the socket of
// a display that it believes free.
enum class XServers { Machine, OwnOnly };

// For a constructor of the test program that runs before any of its
// threads starts (a static initialiser of high priority). Enters the
// namespace unless the process is in it already (a program that a test
// starts inherits it). When the machine gives no such namespace, or a
// thread already runs, it changes nothing, and privateTmpProblem() says
// why. `needed` lists paths that must stay reachable (the program's own
// executable, the working folder and TMPDIR always do, and the machine's X
// servers as `servers` says).
void enterPrivateTmp(const std::vector<std::string>& needed, XServers servers = XServers::Machine);

// Empty when the calling process's /tmp is not the machine's (it runs inside
// the namespace that enterPrivateTmp made); otherwise what is wrong.
std::string privateTmpProblem();

}  // namespace z2test
