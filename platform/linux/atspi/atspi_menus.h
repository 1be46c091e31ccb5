// Open menus: they are windows of their own (override-redirect popups), and
// their accessibles hang below the application's windows, not at the point's
// window. Found by walking the tree, breadth first and bounded.
#pragma once

#include <optional>
#include <vector>

#include "platform/linux/atspi/atspi_records.h"
#include "platform/linux/atspi/atspi_windows.h"

namespace platform::ax {

struct Session;

// An open menu at the point: the item (or, where a toolkit gives the open
// menu extents of its own, the menu) under it. None when no open menu holds
// the point; fails when the budget runs out.
std::optional<std::optional<Object>> openMenuAt(Session& s, const std::vector<Window>& windows, const WindowAt& at);

// The item under the point in an open GTK 4 popover menu, with its record.
// None when no such menu is found; fails when the budget runs out.
std::optional<std::optional<Found>> openPopoverAt(Session& s, const std::vector<Window>& windows, const WindowAt& at);

}  // namespace platform::ax
