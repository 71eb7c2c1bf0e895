// What a catch (...) caught, in words for the log: a handler that reports
// "unhandled exception" says with it what the exception was (a
// std::bad_alloc of a process out of memory, a module's own error), so that
// the log tells a limit of the machine from a fault.
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {

// The exception being handled: its type as the program names it, then for
// a std::exception its what() when that says more ("std::runtime_error:
// no route"; "std::bad_alloc"), for a toolkit Exception its toString().
// "an exception of an unknown type" when the type cannot be told. Call it
// only inside a catch handler, after catchingForcedStop() (thread.h) said
// no: it rethrows the exception to look at it.
String caughtExceptionText();

// Logs ERROR (className, method) "the exception was " +
// caughtExceptionText(); the same calling rule.
void logCaughtException(const String& className, const String& method);

}  // namespace z2iveroded
