// The KDE backend: KWin's Wayland session, through the privileged
// protocols KWin grants to the executables its desktop files name (fake
// input, Plasma window management) and its ScreenShot2 D-Bus service.
//
// It rides on the generic Wayland connection (platform/wayland): the
// connection's Attachment is a Connection here, holding what only KWin
// offers. Global space is KWin's layout space, as xdg-output places the
// outputs; fake input and window geometry use it too.
//
// The operations below have the names and signatures of platform.h's, in
// namespace platform::kde.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "platform/backends.h"
#include "platform/linux/input.h"
#include "platform/linux/linux.h"
#include "platform/linux/screen_source.h"
#include "platform/wayland/wayland.h"

struct org_kde_kwin_fake_input;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;
struct wl_keyboard;
struct _GDBusConnection;

namespace platform::kde {

// One window as Plasma window management tells it.
struct PlasmaWindow {
    std::string uuid;
    org_kde_plasma_window* proxy = nullptr;
    int32_t pid = 0;
    CGRect frame;          // global space, as KWin places the frame
    uint32_t state = 0;    // ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_* flags
    std::string appId;
    std::string resourceName;
    bool described = false;  // initial_state came
    bool unmapped = false;   // gone: its record goes at the next look
};

// How a character is typed with the keymap: its key and the modifier keys
// held for it (evdev codes).
struct KeyStroke {
    uint32_t key = 0;
    std::vector<uint32_t> modifiers;
};

class FakeInput;

// The screencast's state with a connection (screencast.cpp).
class Screencast;
struct ScreencastEnd {
    void operator()(Screencast* screencast) const;
};

// The agent's KWin scripts, run over D-Bus, and the filter on the bus that
// takes their answers (kwin_scripting.cpp).
struct ScriptAnswers {
    std::mutex mutex;
    std::condition_variable answered;
    uint64_t count = 0;
    std::string script;  // the script the last answer came from
    std::optional<std::string> text;
};
struct ScriptWatch {
    ScriptWatch() = default;
    ~ScriptWatch();
    ScriptWatch(const ScriptWatch&) = delete;
    ScriptWatch& operator=(const ScriptWatch&) = delete;

    _GDBusConnection* bus = nullptr;  // a reference of its own
    unsigned filter = 0;
    std::map<std::string, std::string> files;  // script name -> its file
    // Shared with the filter, which runs on the bus's own thread and may
    // outlive the watch by a moment.
    std::shared_ptr<ScriptAnswers> answers = std::make_shared<ScriptAnswers>();
};

// Where a window's surface is, as KWin's scripting tells it
// (kwin_surfaces.cpp): what a native Wayland client counts its accessibles
// from.
struct Surface {
    bool x11 = false;  // an Xwayland window: its accessibles count from the layout
    CGPoint offset;    // the surface's origin from the frame's (a client-side shadow: negative)
    double frameWidth = 0, frameHeight = 0;  // the frame's size when asked: a new size may bring a new shadow
};

// What the KDE backend keeps with one compositor connection.
class Connection final : public wayland::Attachment {
public:
    explicit Connection(wayland::Context& context);
    ~Connection() override;
    void release() override;

    wayland::Context& context;
    org_kde_kwin_fake_input* fakeInput = nullptr;
    org_kde_plasma_window_management* windowManagement = nullptr;

    // Every window KWin reported, and the stacking order as uuids, bottom
    // to top.
    std::vector<std::unique_ptr<PlasmaWindow>> windows;
    std::vector<std::string> stacking;

    // The seat's keymap, as KWin hands it to its clients: what fake keys go
    // through.
    wl_keyboard* keyboard = nullptr;
    struct Keymap {
        std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, xkb_context_unref};
        std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
    } keymap;
    // The key and modifiers that type a character on it, or none.
    std::optional<KeyStroke> strokeFor(uint32_t character) const;

    // The input layer's device over fake input, made on first input.
    std::unique_ptr<FakeInput> input;

    // The session bus, for ScreenShot2 and scripting.
    _GDBusConnection* bus = nullptr;
    ScriptWatch scripts;
    // The windows' surfaces by uuid, as far as asked.
    std::map<std::string, Surface> surfaces;
    // The image ScreenShot2 wrote, and its scaled copy.
    std::vector<uint8_t> shot;
    std::vector<uint8_t> scaled;
    // The outputs' zkde_screencast streams and their frames, made on the
    // first capture.
    std::unique_ptr<Screencast, ScreencastEnd> screencast;
};

// The KDE connection: the process's Wayland connection with its Attachment,
// made on first use; null while no compositor can be reached.
Connection* connection();
// The same without connecting.
Connection* existingConnection();

// The fake input device of a connection (fake_input.cpp).
class FakeInput final : public lnx::InputDevice {
public:
    explicit FakeInput(Connection& c) : c_(c) {}
    bool alive() override;
    bool prepare(const CGEvent& event) override;
    void moveTo(CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(lnx::Axis axis, int32_t notches) override;
    void key(uint32_t code, bool down) override;
    void text(std::u16string_view units) override;
    bool send(bool handled) override;

private:
    Connection& c_;
};

// Runs the agent's KWin script `name`, whose JavaScript `body` leaves a
// string in `answer`; that string, or none when KWin doesn't give it in time.
std::optional<std::string> runKWinScript(Connection& c, const std::string& name, const std::string& body);
// Where KWin says the pointer is; none when it doesn't answer.
std::optional<CGPoint> kwinPointer(Connection& c);
// The surface of a window Plasma window management reported; none when KWin
// doesn't tell.
std::optional<Surface> surfaceOf(Connection& c, const PlasmaWindow& window);

// The input layer over the connections' fake input devices (fake_input.cpp).
lnx::Input& input();
CGEventSourceRef CGEventSourceCreate(int state);
CGEventRef CGEventCreate(const CGEventSource* source);
// The posting rows: under the Wayland connection's lock first, as everything
// that replaces the connection takes it.
void CGEventPost(uint32_t tap, const CGEvent& event);
void beginInputSequence();
void endInputSequence();

// True when KWin gave the agent fake input.
bool AXIsProcessTrusted();
// The first character of a text the seat's keymap has no key for; none when
// it has one for each (or there is no desktop: nothing is typed then).
std::optional<uint32_t> untypableCharacter(std::u16string_view units);

// The windows front to back, on screen (not minimised), from window
// management (plasma_windows.cpp).
std::optional<std::vector<PlasmaWindow>> plasmaWindows();
// The window system over them (kde_window_system.cpp).
extern const lnx::WindowSystem windowSystem;
// The screen source over ScreenShot2 (screenshot2.cpp).
extern const lnx::ScreenSource screenshot2;
bool CGPreflightScreenCaptureAccess();
// The screen source over zkde_screencast streams, ScreenShot2 standing in
// when they can't be had (screencast.cpp); built where libpipewire is.
extern const lnx::ScreenSource screen;

// The backend's table, and its place in the Wayland family (kde_backend.cpp).
const Backend& backend();
const BackendChoice& choice();

}  // namespace platform::kde
