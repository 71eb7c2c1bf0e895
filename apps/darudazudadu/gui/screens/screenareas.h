// Where windows go among the monitors: the work areas that the system
// gives now (without the panels that a desktop keeps), and the rules that
// put a window wholly on one of them. The rules are plain geometry, so that
// they can be tried without a display.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

class wxWindow;

// The top-left corner that centres a window of that size in the area.
wxPoint centredIn(const wxRect& area, const wxSize& size);
// Whether the window lies wholly inside one of the areas.
bool whollyOnOne(const wxRect& window, const std::vector<wxRect>& areas);
// The area that the window overlaps most; where it overlaps none, the one
// nearest to its centre. The areas must not be empty.
wxRect nearestArea(const wxRect& window, const std::vector<wxRect>& areas);
// The window moved wholly into the area: its size kept where it fits, cut
// to the area's where it does not, and centred there.
wxRect keptWithin(const wxRect& window, const wxRect& area);

// The work area of every monitor, read afresh from the X server
// (xmonitors.h), else, on a display that is no X server, from GTK's
// monitors and work areas (wxDisplay); at least one.
std::vector<wxRect> workAreas();
// The work area of the primary monitor; the first monitor's when none is
// primary.
wxRect primaryWorkArea();
// The work area of the monitor that shows the window (nearestArea).
wxRect workAreaOf(const wxWindow& window);
