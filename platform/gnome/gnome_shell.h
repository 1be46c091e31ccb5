// The deskhand GNOME Shell extension's client: the shown windows in stacking
// order and the pointer, asked over the session bus, and why it can't be
// asked when it can't; the keys it binds for characters the keyboard layout
// lacks.
//
// The extension answers under org.gnome.Shell (its object lives on the
// shell's own connection, so no other program can pose as it) and admits
// callers that pass the token it keeps in the user's runtime directory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/gnome/gnome.h"
#include "platform/gnome/gnome_monitors.h"
#include "platform/linux/extra_keys.h"

namespace platform::gnome {

constexpr const char* extensionUuid = "deskhand@deskhand.dev";

// A window as the shell shows it. Rectangles are on the shell's stage: the
// coordinates of X11 clients (Xwayland's root), not yet the global space.
struct ShellWindow {
    int32_t pid = 0;         // 0 when unknown
    platform::CGRect frame;  // decorations included, client-side shadow excluded
    platform::CGRect client; // the application's own window inside the frame
    platform::CGRect buffer; // the client's surface, client-side shadow included
    bool focused = false;
    uint32_t type = 0;  // Meta.WindowType
    bool overrideRedirect = false;
    bool above = false;  // kept above the others
    bool x11 = false;    // an Xwayland client
    std::string wmClass;     // the app id of a Wayland client
    std::string wmInstance;
    std::string applicationId;  // the GApplication id, or empty
    std::string appId;    // the desktop entry id the shell matched it to, or empty
    // Stage units per unit of a Wayland client's surface: its monitor's scale
    // in a layout of pixels, 1 in one of points (not in the extension's reply).
    double surfaceScale = 1;
};

// The shown windows, front to back, and where the global space's origin (the
// primary monitor's top-left corner) lies on the stage.
struct ShellWindows {
    platform::CGPoint origin;
    std::vector<ShellWindow> windows;
};

// GetWindows' reply, "((ii)a(u(iiii)(iiii)(iiii)bubbbssss))"; none when it has
// another form.
std::optional<ShellWindows> windowsFromReply(GVariant* reply);

// The window's level in the window list: 0 for ordinary application
// windows (normal, dialog, utility), higher for docks, floating ones, menus
// and tooltips, as on X11.
int64_t layerOf(const ShellWindow& window);
// A menu, tooltip or the like.
bool isPopup(const ShellWindow& window);

// The frontmost window whose frame holds a point of the global space, of any
// layer; null when none does.
const ShellWindow* windowUnder(const ShellWindows& shown, platform::CGPoint global);
// The window in the coordinates its accessibles use: GTK on Wayland counts
// from its surface (the buffer, shadow included) in surface units, X11
// clients from Xwayland's root, which is the stage.
lnx::WindowAt placed(const ShellWindow& window);
// A global point in the coordinates the accessibles under it use.
lnx::ScreenPoint screenPoint(const ShellWindows& shown, platform::CGPoint global);
// Sets each Wayland client's surfaceScale from the monitors (frames on the
// stage): mutter draws a Wayland window at the highest scale of the
// monitors its frame overlaps.
void setSurfaceScales(ShellWindows& shown, const std::vector<Monitor>& monitors);

// An answer from the extension, or why there is none (a sentence for a
// failure reply).
template <typename T>
struct ShellAnswer {
    std::optional<T> value;
    std::string problem;
};

ShellAnswer<ShellWindows> askWindows(Context& context);
// The pointer on the stage, with the origin.
ShellAnswer<std::pair<platform::CGPoint, platform::CGPoint>> askPointer(Context& context);

// Puts the layout of the extension's own in place of the user's current
// one, with these keys bound; no bindings: the user's keymap back. Empty
// when done, else why not.
std::string setExtraKeys(Context& context, std::span<const lnx::ExtraKeys::Binding> bindings);
// True when the running extension binds keys (one loaded before it could
// does not until the next login).
bool offersExtraKeys(Context& context);

// The failure text for an extension that doesn't answer, from what the
// shell's extension registry says of it: `state` is GetExtensionInfo's state
// (none when the shell doesn't know the extension), `error` its error text.
std::string inactiveExtensionText(std::optional<double> state, const std::string& error);

}  // namespace platform::gnome
