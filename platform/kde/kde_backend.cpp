// The KDE backend: fake input, Plasma window management, ScreenShot2 and
// the idle protocol, assembled with what every Linux backend shares.
#include <cstdlib>
#include <cstring>

#include "platform/linux/assembly.h"
#include "platform/kde/kde.h"
#include "platform/process.h"

namespace platform::kde {

namespace {

// Waits for SIGTERM, SIGINT or SIGHUP; releases what the agent holds, then
// dies by the signal's default action. The connection's lock stays taken:
// nothing replaces the connection on the way out.
void runMainRunLoop() {
    int signal = os::waitForEndSignal();
    wayland::postLock().lock();
    input().releaseForExit();
    os::endBySignal(signal);
}

constexpr lnx::InputRows inputRows{
    .CGEventSourceCreate = CGEventSourceCreate,
    .CGEventCreateMouseEvent = lnx::CGEventCreateMouseEvent,
    .CGEventCreateScrollWheelEvent2 = lnx::CGEventCreateScrollWheelEvent2,
    .CGEventCreateKeyboardEvent = lnx::CGEventCreateKeyboardEvent,
    .CGEventCreate = CGEventCreate,
    .CGEventPost = CGEventPost,
    .beginInputSequence = beginInputSequence,
    .endInputSequence = endInputSequence,
};

constexpr lnx::Assembly kwin{
    .name = "kde",
    .input = inputRows,
    .trusted = AXIsProcessTrusted,
#ifdef DESKHAND_KDE_SCREENCAST
    .screen = &screen,
#else
    .screen = &screenshot2,
#endif
    .idle = &wayland::idleSource,
    .windows = &windowSystem,
    .runMainRunLoop = runMainRunLoop,
    .untypableCharacter = untypableCharacter,
};

// A Plasma session says so in XDG_CURRENT_DESKTOP (a list separated by ':').
bool plasmaSession() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = desktops ? desktops : "";
    while (!rest.empty()) {
        size_t end = rest.find(':');
        if (rest.substr(0, end) == "KDE") return true;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return false;
}

bool available(std::string* why) {
    if (!waylandSession()) {
        *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
        return false;
    }
    // The connection made here is the one the backend goes on with.
    Connection* c = connection();
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        *why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + (name ? name : "");
        return false;
    }
    // KWin offers fake input only to the executables it grants it to: in a
    // Plasma session the backend is chosen without it, and says it isn't
    // trusted.
    if (!c->fakeInput && !plasmaSession()) {
        *why = "the compositor offers no KWin fake input and XDG_CURRENT_DESKTOP doesn't name KDE";
        return false;
    }
    return true;
}

}  // namespace

const Backend& backend() { return lnx::assemble<kwin>(); }

const BackendChoice& choice() {
    static const BackendChoice entry{
        "kde",
        "KWin (KDE Plasma on Wayland): input (fake input), windows (Plasma window management), capture "
        "(zkde_screencast over PipeWire, else ScreenShot2), accessibility (AT-SPI); needs the desktop file that grants them",
        available, lnx::connect<kwin>};
    return entry;
}

}  // namespace platform::kde
