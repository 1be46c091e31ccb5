// What changed on the screen between captures: a DAMAGE object on the root
// window, made once per connection. Each capture moves what accumulated into
// a region and reads its rectangles; drawing that lands after the move is in
// the next capture's rectangles, so nothing drawn is ever missed, only read
// twice at worst. The objects live on the server and go with the connection.
//
// The extension's events (one whenever the damage stops being empty) are
// never waited for; the connection's probe empties the queue.
#include <X11/extensions/Xfixes.h>

#include "platform/x11/x11_capture.h"

namespace x11 {

namespace {

// More pieces than this: read the monitor whole rather than in slivers.
constexpr int kMostRectangles = 256;
// Changed rows fewer than this apart are read in one piece.
constexpr int kJoinedGap = 16;

// Creates the damage object and the region it is moved into; false when
// the server lacks DAMAGE or XFixes regions.
bool startTracking(CaptureCache& c) {
    Display* dpy = c.dpy;
    int event, error, major = 0, minor = 0;
    if (!c.hasFixes || !XDamageQueryExtension(dpy, &event, &error) || !XDamageQueryVersion(dpy, &major, &minor))
        return false;
    ErrorTrap trap(dpy);
    c.damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
    c.damaged = XFixesCreateRegion(dpy, nullptr, 0);
    if (trap.finish() != Success) {
        c.damage = None;
        c.damaged = None;
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<platform::RowSpan>> takeDamage(CaptureCache& c, Rect r) {
    if (!c.damageTried) {
        c.damageTried = true;
        // Everything counts as changed this once: nothing was tracked before.
        startTracking(c);
        return std::nullopt;
    }
    if (c.damage == None) return std::nullopt;
    Display* dpy = c.dpy;
    ErrorTrap trap(dpy);
    XDamageSubtract(dpy, c.damage, None, c.damaged);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(dpy, c.damaged, &count);
    bool failed = trap.finish() != Success || lost() || (!rects && count != 0);
    std::optional<std::vector<platform::RowSpan>> bands;
    if (!failed && count <= kMostRectangles) {
        bands.emplace();
        for (int i = 0; i < count; ++i) {
            const XRectangle& d = rects[i];
            if (d.x >= r.x + r.width || d.x + d.width <= r.x) continue;
            bands->push_back({d.y - r.y, d.y + d.height - r.y});
        }
        *bands = platform::mergeSpans(std::move(*bands), r.height);
        // Each span is a request: spans a few rows apart are read as one.
        std::vector<platform::RowSpan> joined;
        for (const platform::RowSpan& s : *bands) {
            if (!joined.empty() && s.from - joined.back().to < kJoinedGap)
                joined.back().to = s.to;
            else
                joined.push_back(s);
        }
        *bands = std::move(joined);
    }
    if (rects) XFree(rects);
    return bands;
}

}  // namespace x11
