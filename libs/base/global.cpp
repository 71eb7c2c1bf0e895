// The process-wide objects of the toolkit, in the order in which the process
// builds them (and destroys them in reverse). Objects that code elsewhere may
// use before this unit's constructors run are constant-initialised.
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/string.h"

namespace z2iveroded {

__constinit MemoryBlockPool memoryBlockPool;
__constinit const String String::null;
__constinit const Memory Memory::null;

}  // namespace z2iveroded
