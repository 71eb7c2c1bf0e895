/*
 * Picks a monitor's rectangle for a window and works out the position inside it. The geometry
 * functions use only the rectangles they are given, while workAreas and primaryWorkArea ask the
 * system on each call, the X monitors first and wxDisplay when that list is empty. workAreaOf
 * joins the two: nearestArea needs at least one entry, which workAreas provides.
 */
#include "apps/darudazudadu/gui/screens/screenareas.h"

#include "apps/darudazudadu/gui/screens/xmonitors.h"

#include <wx/display.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

std::int64_t overlap(const wxRect& a, const wxRect& b)
{
    const wxRect common = a.Intersect(b);
    return common.IsEmpty() ? 0 : std::int64_t(common.width) * common.height;
}

// The square of the distance from the point to the nearest point of the area.
std::int64_t distanceSquared(const wxPoint& point, const wxRect& area)
{
    // GetRight is the last column inside the area: with x 0 and width 1920 it is 1919, so a point
    // at 2000 gives dx 81 and a point inside gives 0.
    const std::int64_t dx = point.x < area.x ? area.x - point.x : std::max(0, point.x - area.GetRight());
    const std::int64_t dy = point.y < area.y ? area.y - point.y : std::max(0, point.y - area.GetBottom());
    return dx * dx + dy * dy;
}

}  // namespace

wxPoint centredIn(const wxRect& area, const wxSize& size)
{
    // A size larger than the area gives a negative offset and a corner outside it, so the size has
    // to be cut first, as keptWithin does.
    return wxPoint(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
}

bool whollyOnOne(const wxRect& window, const std::vector<wxRect>& areas)
{
    return std::any_of(areas.begin(), areas.end(), [&](const wxRect& area) { return area.Contains(window); });
}

wxRect nearestArea(const wxRect& window, const std::vector<wxRect>& areas)
{
    const wxRect* best = &areas.front();
    std::int64_t bestOverlap = -1;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    const wxPoint centre(window.x + window.width / 2, window.y + window.height / 2);
    for (const wxRect& area : areas) {
        const std::int64_t shared = overlap(window, area);
        const std::int64_t distance = distanceSquared(centre, area);
        // Distance settles equal overlaps. With two areas 1920 wide side by side, a window at x
        // 1720 and 400 wide shares 200 columns with each; its centre, 1920, is in the second,
        // which wins with distance 0 against 1.
        if (shared > bestOverlap || (shared == bestOverlap && distance < bestDistance)) {
            best = &area;
            bestOverlap = shared;
            bestDistance = distance;
        }
    }
    return *best;
}

wxRect keptWithin(const wxRect& window, const wxRect& area)
{
    const wxSize size(std::min(window.width, area.width), std::min(window.height, area.height));
    return wxRect(centredIn(area, size), size);
}

std::vector<wxRect> workAreas()
{
    std::vector<wxRect> areas;
    for (const XMonitor& monitor : xMonitors()) {
        areas.push_back(monitor.workArea);
    }
    if (!areas.empty()) {
        return areas;
    }
    for (unsigned int index = 0; index < wxDisplay::GetCount(); ++index) {
        areas.push_back(wxDisplay(index).GetClientArea());
    }
    if (areas.empty()) {
        areas.push_back(wxDisplay().GetClientArea());
    }
    return areas;
}

wxRect primaryWorkArea()
{
    const std::vector<XMonitor> monitors = xMonitors();
    for (const XMonitor& monitor : monitors) {
        if (monitor.primary) {
            return monitor.workArea;
        }
    }
    if (!monitors.empty()) {
        return monitors.front().workArea;
    }
    for (unsigned int index = 0; index < wxDisplay::GetCount(); ++index) {
        const wxDisplay display(index);
        if (display.IsPrimary()) {
            return display.GetClientArea();
        }
    }
    return workAreas().front();
}

wxRect workAreaOf(const wxWindow& window)
{
    return nearestArea(window.GetScreenRect(), workAreas());
}
