// Platform calls behind the thread classes: the name of the calling POSIX
// thread and the processor count.
#pragma once

namespace z2iveroded {
namespace arch {

// Names the calling thread with the first 15 bytes of the name (the longest
// name the system keeps).
void setCurrentThreadName(const char* name);
// The number of processors online; -1 (after perror) when unknown.
int processorCount();

}  // namespace arch
}  // namespace z2iveroded
