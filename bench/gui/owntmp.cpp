// Puts a benchmark program in a /tmp of its own (tests/support/privatetmp.h),
// as the test programs are: the client code that its rows run, and the
// client programs that it starts, write the client's fixed log file
// /tmp/darudazudadu.log (and empty it first), which stays the machine's
// clients' own. The X servers that it starts stay its own too. A program
// gets it through z2_bench_own_tmp (CMakeLists.txt): nothing refers to this
// source, so it cannot come from a library.
#include "tests/support/privatetmp.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#if !defined(Z2_SOURCE_DIR) || !defined(Z2_BINARY_DIR)
#error "built with Z2_SOURCE_DIR and Z2_BINARY_DIR"
#endif

namespace {

// Before the program's own static objects, the first of which starts the
// log's writer thread. A program without a /tmp of its own does not run.
[[gnu::constructor(101)]] void enterOwnTmp()
{
    z2test::enterPrivateTmp({Z2_SOURCE_DIR, Z2_BINARY_DIR}, z2test::XServers::OwnOnly);
    const std::string problem = z2test::privateTmpProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "not run: %s, and the client would write the machine's /tmp/darudazudadu.log\n",
                     problem.c_str());
        ::_exit(1);
    }
}

}  // namespace
