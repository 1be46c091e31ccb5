/*
 * Finds the desktop's top-level window at a point and picks, among an application's own accessible
 * windows, the one that stands for it. desktopWindowAt asks the window system, and windowsOf lists
 * an application's windows through GetChildren and fetches their states and extents. windowFor
 * then scores each window against the desktop window and returns the best. RecentWindows, held in
 * the session, remembers the last list compared. askWindowsAhead queues the state and extents
 * calls for those windows into the children batch, so the next windowsOf in that process reuses
 * those replies instead of waiting a second time.
 */
#include "platform/linux/atspi/atspi_windows.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/atspi/atspi_session.h"

namespace platform::ax {

namespace {

// Converts by static_cast, which truncates toward zero: 10.7 becomes 10 and -0.5 becomes 0.
Box boxOf(const CGRect& r) {
    return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

// Asks for window coordinates only from toolkits known to count from the window anyway; windowFor
// checks the same flag to decide how to compare the boxes.
AtspiCoordType windowCoordType(Session& s, const Object& window) {
    return s.applications.toolkitOf(window.bus).windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
}

}  // namespace

std::optional<WindowAt> desktopWindowAt(float x, float y, const std::function<void(lnx::ScreenPoint)>& meanwhile) {
    const lnx::WindowSystem& windows = lnx::windowSystem();
    if (!windows.reachable()) return std::nullopt;
    // The point is floored before conversion, so 10.9 and 10.0 land on the same pixel. meanwhile
    // gets the screen point before the window system is asked which window is there.
    lnx::ScreenPoint point = windows.toScreen({std::floor(x), std::floor(y)});
    meanwhile(point);
    // Uses the screen-point query when the window system offers one; otherwise it queries the
    // unconverted global point.
    auto top = windows.windowAtScreen ? windows.windowAtScreen(point) : windows.windowAt({x, y});
    if (!top) return std::nullopt;
    // Frame and client both start as the frame, and client is replaced only by a client rectangle
    // with positive size, so windowFor always has two boxes to compare against.
    WindowAt at{point.x, point.y, boxOf(top->frame), boxOf(top->frame), top->pid, top->popup, top->active};
    if (top->client.width > 0 && top->client.height > 0) at.client = boxOf(top->client);
    return at;
}

std::optional<int32_t> desktopActivePid() {
    const lnx::WindowSystem& windows = lnx::windowSystem();
    return windows.activePid ? windows.activePid() : std::nullopt;
}

const std::vector<Object>* RecentWindows::comparedOf(int32_t pid) const {
    // Returns the list only for the same positive pid it was stored with, so pid 0, the unknown
    // process, never matches.
    if (pid <= 0 || lastWindows_.first != pid) return nullptr;
    return &lastWindows_.second;
}

void RecentWindows::compared(int32_t pid, std::vector<Object> windows) {
    // An empty list, or one longer than bound, leaves the earlier memory as it was rather than
    // clearing it.
    if (windows.empty() || windows.size() > bound) return;
    lastWindows_ = {pid, std::move(windows)};
}

// The calls go into the caller's batch, the one that carries GetChildren, so both are answered in
// one wait. calls[i] belongs to windows[i].
WindowsAhead askWindowsAhead(Session& s, Batch& batch, int32_t pid) {
    WindowsAhead ahead;
    const std::vector<Object>* last = s.windows.comparedOf(pid);
    if (!last) return ahead;
    for (const Object& w : *last) {
        ahead.windows.push_back(w);
        ahead.calls.push_back({getState(batch, w), getExtents(batch, w, windowCoordType(s, w))});
    }
    return ahead;
}

std::optional<std::vector<Window>> windowsOf(Session& s, Batch& children, const std::vector<size_t>& asked,
                                             bool withExtents, bool oneNeedsNothing, const WindowsAhead& ahead) {
    // A failed run of the children batch gives none for the whole lookup rather than a partial
    // list.
    if (!children.run()) return std::nullopt;
    std::vector<Window> windows;
    for (size_t i : asked)
        for (const Object& w : objectsOf(children.reply(i), "")) windows.push_back({w, 0, {}});
    // A single window can only be the one at the point.
    if (oneNeedsNothing && windows.size() == 1) return windows;
    // Where several are compared, the next lookup asks about them ahead.
    if (withExtents && !windows.empty()) {
        // The list is stored under the process of the first window's application. When that pid is
        // unknown (0), comparedOf never returns the list.
        std::vector<Object> seen;
        for (const Window& w : windows) seen.push_back(w.object);
        int32_t pid = s.applications.pidOf(seen.front().bus);
        s.windows.compared(pid, std::move(seen));
    }
    Batch details(s.bus, s.quiet);
    struct Detail {
        const Batch* batch;
        size_t state;
        std::optional<size_t> extents;
    };
    std::vector<Detail> detail;
    for (const Window& w : windows) {
        // A window already asked about ahead reuses those slots in the children batch, which has
        // run. Its extents are used only when this lookup wants extents.
        auto early = std::find(ahead.windows.begin(), ahead.windows.end(), w.object);
        if (early != ahead.windows.end()) {
            const auto& calls = ahead.calls[early - ahead.windows.begin()];
            detail.push_back({&children, calls.first, withExtents ? std::optional(calls.second) : std::nullopt});
            continue;
        }
        size_t state = getState(details, w.object);
        std::optional<size_t> extents;
        if (withExtents) extents = getExtents(details, w.object, windowCoordType(s, w.object));
        detail.push_back({&details, state, extents});
    }
    // The second batch runs only when something was left to ask, so a lookup fully answered ahead
    // costs no further wait. A failure there gives none.
    if (details.size() && !details.run()) return std::nullopt;
    std::vector<Window> answered;
    for (size_t k = 0; k < windows.size(); ++k) {
        // A window whose state call failed, or whose extents call failed when extents were wanted,
        // is dropped; the others keep their order.
        auto states = statesOf(detail[k].batch->reply(detail[k].state));
        if (!states) continue;  // gone meanwhile
        windows[k].states = *states;
        if (detail[k].extents) {
            auto box = ax::boxOf(detail[k].batch->reply(*detail[k].extents));
            if (!box) continue;
            windows[k].box = *box;
        }
        answered.push_back(windows[k]);
    }
    return answered;
}

std::optional<std::vector<Window>> windowsOf(Session& s, const std::vector<Object>& apps, bool withExtents,
                                             bool oneNeedsNothing) {
    Batch children(s.bus, s.quiet);
    std::vector<size_t> asked;
    for (const Object& app : apps) asked.push_back(getChildren(children, app));
    return windowsOf(s, children, asked, withExtents, oneNeedsNothing);
}

// The lowest score wins, and a strict comparison keeps the earlier of equal scores. With no
// windows the result is none.
std::optional<Object> windowFor(Session& s, const std::vector<Window>& windows, const WindowAt& at) {
    std::optional<Object> best;
    double bestScore = INFINITY;
    for (const Window& w : windows) {
        double score;
        // Example: a window-coordinate box of 800x600 against a client of 802x598 scores 4.
        if (s.applications.toolkitOf(w.object.bus).windowCoordinates) {
            // Counted from the window itself: only the size tells.
            score = std::abs(w.box.width - at.client.width) + std::abs(w.box.height - at.client.height);
        } else {
            // The extents may include the window manager's frame or not.
            auto distance = [&](const Box& b) {
                // Example: box (100,50,800,600) against frame (98,20,804,632) gives 2+30+4+32 =
                // 68, and against client (100,50,800,600) gives 0, so the score is 0. A point
                // outside the box then adds 1e6.
                return std::abs(w.box.x - b.x) + std::abs(w.box.y - b.y) + std::abs(w.box.width - b.width) +
                       std::abs(w.box.height - b.height);
            };
            score = std::min(distance(at.frame), distance(at.client));
            if (!w.box.contains(at.x, at.y)) score += 1e6;
        }
        // Every other term is a whole number, so the half point added below for a focus mismatch
        // changes the winner only among windows whose scores would otherwise be equal. That term
        // is skipped when the desktop could not tell the focus.
        if (!has(w.states, ATSPI_STATE_SHOWING)) score += 1e5;
        // Between windows that fit as well, the one whose focus is the
        // desktop's window's.
        if (at.active && has(w.states, ATSPI_STATE_ACTIVE) != *at.active) score += 0.5;
        if (score < bestScore) {
            best = w.object;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace platform::ax
