#include "apps/darudazudadu/gui/access/announcement.h"

#include "apps/darudazudadu/gui/access/accessibleof.h"

#include <atk/atk.h>

void announce(wxWindow& source, const wxString& text)
{
    AtkObject* accessible = controlAccessible(source);
    if (accessible == nullptr) {
        return;
    }
    // ATK's signal, which its bridge hands to the screen readers; this ATK
    // has no helper for it yet.
    g_signal_emit_by_name(accessible, "announcement", static_cast<const char*>(text.utf8_str()));
}
