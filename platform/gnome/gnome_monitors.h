// The monitors as mutter's DisplayConfig lays them out.
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/platform.h"

namespace platform::gnome {

// A monitor as DisplayConfig lays it out.
struct Monitor {
    std::string connector;
    platform::CGRect frame;  // in the layout: points in a layout of points, pixels in one of pixels
    double scale = 1;         // stream pixels per unit of frame
    double surfaceScale = 1;  // units of frame per surface unit of a Wayland client shown on it
};

// The logical monitors of a GetCurrentState reply, in its order, each by
// its first connector.
std::vector<Monitor> monitorsFromState(GVariant* state);
// DisplayConfig's monitors now; none with `error` set when it can't say.
std::vector<Monitor> monitors(GDBusConnection* bus, std::string& error);

}  // namespace platform::gnome
