// What every Linux desktop shares, and what it needs from the window system
// it runs on.
//
// The accessibility layer and application launching are spoken to the
// session (AT-SPI over D-Bus, GIO), not to the window system; the few facts
// only the window system knows come through WindowSystem, which the backend
// in use provides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lnx {

// The top-level window the window system shows frontmost at a point.
struct WindowAt {
    int32_t pid = 0;          // its owner; 0 when unknown
    platform::CGRect frame;   // screen coordinates, decorations included
    platform::CGRect client;  // the application's own window inside it (empty: the frame)
    bool popup = false;       // a menu, tooltip or the like, left alone by the window manager
    // It has the input focus, where the desktop tells (none: unknown): what
    // tells apart one process's windows of one size counted each from its
    // own surface.
    std::optional<bool> active;
};

// A point of the global display space in screen coordinates (what AT-SPI
// calls the screen).
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// One on-screen top-level window of the window list.
struct ListedWindow {
    int32_t pid = 0;         // its owner; 0 when unknown
    platform::CGRect frame;  // global space, decorations included
    int64_t layer = 0;       // 0 for ordinary application windows
};

struct WindowSystem {
    // False while the desktop can't be reached.
    bool (*reachable)();
    // The accessibility bus address the desktop publishes, or empty.
    std::string (*accessibilityBus)();
    // The frontmost top-level window at a global point, or none.
    std::optional<WindowAt> (*windowAt)(platform::CGPoint global);
    // The screen coordinates of a global point.
    ScreenPoint (*toScreen)(platform::CGPoint global);
    // True when the process shows a top-level window.
    bool (*hasWindow)(int32_t pid);
    // The owner of the window with the input focus, or none (null: unknown).
    std::optional<int32_t> (*activePid)() = nullptr;
    // windowAt for a point already in screen coordinates, where the desktop
    // can save converting it again (null: convert with windowAt).
    std::optional<WindowAt> (*windowAtScreen)(ScreenPoint point) = nullptr;
    // The on-screen top-level windows, front to back; none when the desktop
    // gave no list.
    std::optional<std::vector<ListedWindow>> (*windows)() = nullptr;
    // The class and instance names (or app ids) of the process's windows:
    // what its desktop entry may name them by.
    std::vector<std::string> (*windowClasses)(int32_t pid) = nullptr;
    // The owner of the window the desktop shows as the front one, or none
    // (null: activePid).
    std::optional<int32_t> (*frontmostPid)() = nullptr;
    // Why windows() gives none while the desktop is reachable, as a sentence
    // for a failure reply (null or empty: the general text).
    std::string (*windowsProblem)() = nullptr;
};

// The window system of the backend in use; the backend connects its own at
// start-up. Before that: none, no desktop at all.
void useWindowSystem(const WindowSystem& windows);
const WindowSystem& windowSystem();
// No desktop at all: nothing reachable, no windows.
extern const WindowSystem noDesktopWindows;


// The character of a keysym, or 0 when it has none.
uint32_t keysymToUnicode(unsigned long keysym);
// The keysym that types a character.
unsigned long unicodeToKeysym(uint32_t codePoint);

}  // namespace lnx
