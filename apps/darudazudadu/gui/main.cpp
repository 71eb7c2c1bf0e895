// The client program: one run of the client core for the URL given as its
// only argument, under the desktop user interface.
#include "apps/darudazudadu/gui/darudazudadugui.h"

#include <signal.h>

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(DarudaZudaduGui);

int main(int argc, char** argv)
{
    // A write past the file-size limit fails (EFBIG) as on a full disk, a
    // step that fails and says so, rather than the end of the program.
    ::signal(SIGXFSZ, SIG_IGN);
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
