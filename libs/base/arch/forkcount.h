// The number of forks this process descends from. The child of a fork has
// none of its parent's threads: objects that own a thread compare the count
// of their start with the current one to know whether their thread exists
// here.
#pragma once

namespace z2iveroded {
namespace arch {

// 0 in the first process; one more in each generation of children. The
// first call installs the counting (call it before any fork).
unsigned int forkCount();

}  // namespace arch
}  // namespace z2iveroded
