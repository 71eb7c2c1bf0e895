// The process-wide objects of the toolkit, in the order in which the process
// builds them (and destroys them in reverse). Objects that code elsewhere may
// use before this unit's constructors run are constant-initialised.
#include "libs/base/exception.h"
#include "libs/base/imutex.h"
#include "libs/base/log.h"
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/string.h"

namespace z2iveroded {

__constinit MemoryBlockPool memoryBlockPool;
__constinit const String String::null;
__constinit const Memory Memory::null;
__constinit NoMutex nomutex;
InternalMutex Exception::ms_mutex;
// Null until the console is built: log calls before then are dropped.
__constinit gc::Pointer<ILogSink> console;

}  // namespace z2iveroded
