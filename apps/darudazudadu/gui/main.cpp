// The client program: one run of the client core for the URL given as its
// only argument, under the desktop user interface.
#include "apps/darudazudadu/gui/darudazudadugui.h"

wxIMPLEMENT_APP(DarudaZudaduGui);
