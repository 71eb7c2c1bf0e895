/*
 * Asks GTK for a widget's accessible object through a function found at run time, with null as the
 * answer when function or widget is lacking.
 */
#include "apps/darudazudadu/gui/access/accessibleof.h"

#include "apps/darudazudadu/gui/gtkcall.h"

#include <wx/window.h>

namespace {

AtkObject* accessibleOfWidget(GtkWidget* widget)
{
    // Looked up on the first call only; a failed lookup is kept too.
    static const auto accessible = gtkCall<AtkObject* (*)(GtkWidget*)>("gtk_widget_get_accessible");
    return accessible != nullptr && widget != nullptr ? accessible(widget) : nullptr;
}

}  // namespace

AtkObject* windowAccessible(wxWindow& window)
{
    return accessibleOfWidget(static_cast<GtkWidget*>(window.GetHandle()));
}

AtkObject* controlAccessible(wxWindow& control)
{
    return control.GetHandle() != nullptr ? accessibleOfWidget(control.GetConnectWidget()) : nullptr;
}
