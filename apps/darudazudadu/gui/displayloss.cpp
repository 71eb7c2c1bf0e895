#include "apps/darudazudadu/gui/displayloss.h"

#include <X11/Xlib.h>

namespace {

void (*whenLost)() = nullptr;

// Xlib ends the process when this returns: it never does.
int onBrokenConnection(Display*)
{
    whenLost();
    return 0;
}

}  // namespace

void handleDisplayLoss(void (*lost)())
{
    whenLost = lost;
    XSetIOErrorHandler(onBrokenConnection);
}
