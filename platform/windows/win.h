// The Windows backend: one desktop, the interactive one of the session the
// agent runs in, reached through user32, gdi32, oleacc and the shell.
//
// Context holds what the connection to that desktop keeps (the input layer
// and its device, the idle hook); the other files each translate one group
// of operations. Global space: the virtual screen in physical pixels, the
// primary monitor's top-left at 0,0 (the process is made DPI-aware first, so
// no call sees scaled coordinates).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/backends.h"
#include "platform/common/input.h"
#include "platform/platform.h"

namespace win {

// ---- Text (win_text.cpp) ------------------------------------------------------

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view utf16);
// The system's text for an error code, one line.
std::string errorText(DWORD code);
// The error of a failed call: its text, with what was being done.
platform::NSError failure(const std::string& doing, DWORD code);

// True when the process runs under Wine, not Windows.
bool underWine();

// ---- Input (win_input.cpp, win_keys.cpp) --------------------------------------

// What the agent's SendInput events carry in dwExtraInfo when the posted
// event has no tag of its own: "deskhand", as the agent tags its pointer
// events. The idle hook tells the agent's input by it.
constexpr ULONG_PTR agentTag = 0x6465736b68616e64;

// A key position as SendInput takes it.
struct ScanKey {
    WORD scan = 0;       // set 1 scan code, without the E0 prefix
    bool extended = false;
    WORD vk = 0;         // the virtual key, 0 for the layout to decide
};
// The scan code of an evdev key code (the input layer's key numbering), or
// none when the key has no scan code.
std::optional<ScanKey> scanKeyOf(uint32_t evdevKey);
// The INPUT that presses or releases the key, its virtual key taken from the
// scan code the way the keyboard driver would (MapVirtualKeyW).
INPUT keyInput(const ScanKey& key, bool down, ULONG_PTR tag);

// Scales a global point to SendInput's absolute coordinates over the
// virtual screen (left, top, width, height in pixels): each pixel's
// 0…65535 value that Windows maps back to exactly that pixel.
POINT absoluteCoordinates(platform::CGPoint global, RECT virtualScreen);

// SendInput as the input layer's device: events queue until send().
class SendInputDevice final : public synth::InputDevice {
public:
    bool alive() override { return true; }
    bool prepare(const platform::CGEvent& event) override;
    void moveTo(platform::CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(synth::Axis axis, int32_t notches) override;
    void key(uint32_t code, bool down) override;
    void text(std::u16string_view units) override;
    bool send(bool handled) override;

private:
    void push(INPUT input);
    std::vector<INPUT> queued_;
    ULONG_PTR tag_ = agentTag;
};

// ---- Idle (win_idle.cpp) ------------------------------------------------------

// The user's idle time: low-level mouse and keyboard hooks on a thread of
// their own note each input that is not the agent's (injected with its
// tag). Input other software injects counts as the user's: remote desktops
// deliver the user's input that way.
class IdleWatch {
public:
    IdleWatch();
    ~IdleWatch();
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    // Seconds since the user's last input (since the last input of any kind
    // before the watch began, when the user has given none since).
    double seconds() const;
    // Called by the hooks.
    void note(bool injected, ULONG_PTR extra);

private:
    void run();
    std::atomic<ULONGLONG> lastUserTick_;
    std::atomic<DWORD> threadId_{0};
    std::thread thread_;
};

// ---- Windows and applications (win_windows.cpp) --------------------------------

// One on-screen top-level window.
struct TopWindow {
    HWND hwnd = nullptr;
    DWORD pid = 0;
    RECT frame{};       // the visible frame, global space
    int64_t layer = 0;  // 0: an ordinary application window; menus, tooltips, tool windows and the taskbar above
};
// The visible top-level windows, front to back: neither minimised, cloaked
// nor empty, the desktop's own window left out.
std::vector<TopWindow> topWindows();
platform::CGWindowList windowList();
// The record of a running process: its executable's path and name; none
// when there is no such process.
std::optional<platform::NSRunningApplication> application(int32_t pid);
std::optional<platform::NSRunningApplication> frontmostApplication();

// ---- Displays and capture (win_displays.cpp, win_capture.cpp) ------------------

struct Monitor {
    HMONITOR handle = nullptr;
    RECT frame{};  // global space
    bool primary = false;
};
// The monitors, the primary first, then in the system's order.
std::vector<Monitor> monitors();
platform::ShareableContentResult shareableContent();
platform::CaptureResult capture(const platform::SCContentFilter& filter, const platform::SCStreamConfiguration& config);
// Draws the pointer into a device context whose top-left is `origin` in
// global space, as the user sees it.
// NOTE: under Wine the pointer is the X server's, which injected motion
// doesn't move (GetCursorPos reports it, and it is drawn there).
void drawPointer(HDC dc, POINT origin);

// DXGI output duplication (win_dxgi.cpp): the compositor's own copy of a
// monitor, where the system has it. Once it fails to start it is not
// asked again: the capture keeps to BitBlt.
class Duplication {
public:
    Duplication();
    ~Duplication();
    Duplication(const Duplication&) = delete;
    Duplication& operator=(const Duplication&) = delete;
    // The pixels of a monitor's whole area (B G R X rows, width·4 bytes
    // apart), or none.
    std::optional<std::vector<uint8_t>> copy(const RECT& monitor);

private:
    struct State;
    std::unique_ptr<State> state_;
    bool unavailable_ = false;
};

// ---- Elements (win_elements.cpp) -----------------------------------------------

platform::AXUIElementRef systemWide();
platform::AXError elementAtPosition(const platform::AXUIElement& application, float x, float y,
                                    platform::AXUIElementRef* element);
platform::AXError attributeValue(const platform::AXUIElement& element, const std::string& attribute,
                                 std::optional<platform::AXValue>* value);

// ---- Applications by name (win_launch.cpp) -------------------------------------

platform::OpenApplicationResult openApplication(const std::string& path);
bool fileExists(const std::string& path);
std::string homeDirectory();
std::vector<std::string> applicationFolders();
std::vector<platform::InstalledApplication> installedApplications();

// ---- The connection (win_context.cpp) -------------------------------------------

// The desktop connection: one for the process's life, made when the
// backend is chosen.
class Context {
public:
    Context();
    synth::Input& input() { return input_; }
    SendInputDevice& device() { return device_; }
    IdleWatch& idle() { return idle_; }
    Duplication& duplication() { return duplication_; }

private:
    SendInputDevice device_;
    synth::Input input_;
    IdleWatch idle_;
    Duplication duplication_;
};

Context& context();

// COM on the calling thread, once: elements and the shell are asked through
// it.
void comReady();

// The backend's entry for the choice at start-up.
const platform::BackendChoice& choice();

}  // namespace win
