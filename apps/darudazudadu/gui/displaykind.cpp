/*
 * Asks wxWidgets for the display type on each call; the log line is written without that check, so
 * its caller must make it first.
 */
#include "apps/darudazudadu/gui/displaykind.h"

#include "libs/base/log.h"

#include <wx/utils.h>

bool onXDisplay()
{
    return wxGetDisplayInfo().type == wxDisplayX11;
}

void sayOnceWhatGoesWithoutX()
{
    static bool said = false;
    if (said) {
        return;
    }
    said = true;
    z2iveroded::log(z2iveroded::LOG_TRACE, "DisplayKind", "sayOnceWhatGoesWithoutX",
                    "The display is no X server: the monitors come from GTK, and the status item has no tray");
}
