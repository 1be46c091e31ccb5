// The windows KWin shows, from Plasma window management: each window's
// owner, frame and state as events keep them on the connection, and the
// stacking order.
#include <algorithm>
#include <memory>
#include <vector>

#include <wayland-client.h>

#include "plasma-window-management-client-protocol.h"

#include "platform/kde/kde.h"

namespace platform::kde {

std::optional<std::vector<PlasmaWindow>> plasmaWindows() {
    Connection* c = connection();
    if (!c || !c->windowManagement) return std::nullopt;
    // What changed since the last look; a window new in it describes itself
    // in the round after.
    if (!c->context.roundtrip()) return std::nullopt;
    if (std::any_of(c->windows.begin(), c->windows.end(), [](const auto& w) { return !w->described; }) &&
        !c->context.roundtrip())
        return std::nullopt;
    // The windows gone since: their records go.
    std::erase_if(c->windows, [](const std::unique_ptr<PlasmaWindow>& w) {
        if (!w->unmapped) return false;
        org_kde_plasma_window_destroy(w->proxy);
        return true;
    });
    std::vector<PlasmaWindow> list;
    for (auto uuid = c->stacking.rbegin(); uuid != c->stacking.rend(); ++uuid) {
        auto it = std::find_if(c->windows.begin(), c->windows.end(), [&](const auto& w) { return w->uuid == *uuid; });
        if (it == c->windows.end()) continue;
        const PlasmaWindow& w = **it;
        if (!w.described || w.frame.width <= 0 || w.frame.height <= 0) continue;
        if (w.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) continue;
        PlasmaWindow copy = w;
        copy.proxy = nullptr;
        list.push_back(std::move(copy));
    }
    return list;
}

}  // namespace platform::kde
