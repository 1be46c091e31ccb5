// The element under a point: from the window at the point (or the open menu
// there) down to the deepest accessible, led by the toolkit's hit test and,
// where it finds nothing, by the children's extents.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/atspi/atspi_answers.h"
#include "platform/linux/atspi/atspi_records.h"
#include "platform/linux/atspi/atspi_windows.h"
#include "platform/linux/linux.h"

namespace platform::ax {

struct Session;

// What is asked early, while the desktop tells which window is at the
// point: what earlier lookups foresee on the way to it in the window the
// last lookup searched, when the one before searched it too (a host
// pointing into one window usually goes on doing so).
struct Early {
    std::unique_ptr<Answers> answers;
    std::optional<Object> window;
};
Early askEarly(Session& s, lnx::ScreenPoint point);

// The element at the point among the windows of the application there, with
// its record; none when there is none, the budget ran out or the record
// can't be read. What was asked early serves when it was asked of the
// window searched about this point.
std::optional<Found> elementIn(Session& s, const std::vector<Window>& windows, const WindowAt& at, Early& early);

}  // namespace platform::ax
