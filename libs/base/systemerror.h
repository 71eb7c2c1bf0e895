// The system's words for an error number, and the ERROR line of a step that
// failed for a reason of the machine (a full disk, a folder where a file
// was to go, no descriptor left, a path too long): what failed, then the
// reason, as "<what>: <reason>" ("Cannot rename \"a\" to \"b\": Is a
// directory"). Such a line comes just before the step's own report, so
// that the log says why as well as what.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

// strerror's text for error ("No space left on device"); any thread.
String systemErrorText(int error);

// Logs ERROR (className, method) what + ": " + systemErrorText(error).
void logSystemError(const String& className, const String& method, const String& what, int error);

}  // namespace z2iveroded
