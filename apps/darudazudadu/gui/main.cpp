// The client program: one run of the client core for the URL given as its
// one operand, under the desktop user interface. It takes no option
// (operands.h).
#include "apps/darudazudadu/gui/accessibilitybus.h"
#include "apps/darudazudadu/gui/darudazudadugui.h"
#include "apps/darudazudadu/gui/displaystart.h"
#include "apps/darudazudadu/gui/operands.h"
#include "apps/darudazudadu/gui/terminationsignals.h"
#include "libs/base/arch/inheritance.h"

#include <signal.h>

#include <string>
#include <vector>

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(DarudaZudaduGui);

namespace {

const char* const programName = "DarudaZudaduExecutable";

// The descriptors handed over are settled before anything else of the
// process runs: the dynamic linker calls the program's pre-initialisers
// before any library's constructor (the sanitizers' runtime alone comes
// first, and keeps nothing open), so nothing of the program's own, nor of
// the toolkit's, can be on 0, 1 or 2 yet.
[[gnu::used, gnu::section(".preinit_array")]] void (*const settleInheritanceFirst)(int, char**, char**) =
    &z2iveroded::arch::settleInheritedDescriptors;

}  // namespace

// wxWidgets never sees the URL: its own copy of the command line goes
// through the locale's text conversion, and the run must judge the bytes
// that the launcher gave.
int main(int argc, char** argv)
{
    // What the starter blocked would never reach the program: before any
    // thread starts, as each takes the mask of the thread that starts it.
    unblockInheritedSignals();
    // A write past the file-size limit fails (EFBIG) as on a full disk, a
    // step that fails and says so, rather than the end of the program.
    ::signal(SIGXFSZ, SIG_IGN);
    // Started in the background of a terminal that stops its background
    // writers (stty tostop), the first log line on the standard output would
    // stop the program: it goes out instead.
    ::signal(SIGTTOU, SIG_IGN);
    wxDISABLE_DEBUG_SUPPORT();
    const std::vector<std::string> operands = commandOperands(programName, argc, argv);
    for (size_t i = 1; i < operands.size(); ++i) {
        refuseArgument(programName, operands[i], "the program serves one URL");
    }
    allowDisplayBackends();
    exitUnlessTheDisplayOpens(programName);
    wxApp::SetInstance(wxCreateApp());
    if (!operands.empty()) {
        wxGetApp().setUrl(operands.front());
    }
    keepASilentAccessibilityBusFromTheStart();
    ToolkitCommandLine toolkit(programName, argc, argv);
    return wxEntry(toolkit.argc(), toolkit.argv());
}
