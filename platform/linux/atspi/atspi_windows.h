// Windows: the frontmost one at a point as the desktop tells it, the
// applications' own windows on the bus, and which of them stands for the
// desktop's. The windows a lookup compared are remembered so that the next
// lookup in that application asks about them while the desktop answers.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/linux/atspi/atspi_batch.h"
#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_values.h"
#include "platform/linux/linux.h"

namespace platform::ax {

struct Session;

// The frontmost top-level window at a point, in screen coordinates.
struct WindowAt {
    int x = 0, y = 0;    // the point
    Box frame;           // the window with its decorations
    Box client;          // the application's own window inside it
    int32_t pid = 0;     // its owner; 0 when unknown
    bool popup = false;  // a menu, tooltip or the like
    std::optional<bool> active;  // it has the input focus (none: unknown)
};

// The desktop's window at a global point. Once the point's screen
// coordinates are known, and before the desktop is asked which window is
// there, meanwhile() gets them.
std::optional<WindowAt> desktopWindowAt(float x, float y, const std::function<void(lnx::ScreenPoint)>& meanwhile);
// The owner of the desktop's focused window, or none.
std::optional<int32_t> desktopActivePid();

// An application's window, with its states and extents as the application
// counts them.
struct Window {
    Object object;
    uint64_t states = 0;
    Box box;
};

// The pointed-at process and the windows the last lookup compared.
class RecentWindows {
public:
    // Windows remembered: more are not asked about ahead.
    static constexpr size_t bound = 16;

    // The owner of the window at the last element lookup's point.
    int32_t lastPointedPid() const { return lastPointedPid_; }
    void pointed(int32_t pid) { lastPointedPid_ = pid; }
    // The windows of the application an element lookup last compared, when
    // they belong to the process.
    const std::vector<Object>* comparedOf(int32_t pid) const;
    void compared(int32_t pid, std::vector<Object> windows);
    // The windows are forgotten on reconnection (a process outlives it).
    void forget() { lastWindows_ = {}; }

private:
    int32_t lastPointedPid_ = 0;
    std::pair<int32_t, std::vector<Object>> lastWindows_;
};

// What was asked, with the windows' children, of the windows the last
// lookup in that application saw: their states and extents.
struct WindowsAhead {
    std::vector<Object> windows;
    std::vector<std::pair<size_t, size_t>> calls;  // state, extents
};
WindowsAhead askWindowsAhead(Session& s, Batch& batch, int32_t pid);

// The windows listed by the children calls in the batch, with their states
// and extents (a lone window with neither when oneNeedsNothing); none when a
// call failed. Windows gone meanwhile are left out.
std::optional<std::vector<Window>> windowsOf(Session& s, Batch& children, const std::vector<size_t>& asked,
                                             bool withExtents, bool oneNeedsNothing, const WindowsAhead& ahead = {});
// The same, asking the applications now.
std::optional<std::vector<Window>> windowsOf(Session& s, const std::vector<Object>& apps, bool withExtents,
                                             bool oneNeedsNothing = false);

// The application's window that stands for the desktop window at the point.
std::optional<Object> windowFor(Session& s, const std::vector<Window>& windows, const WindowAt& at);

}  // namespace platform::ax
