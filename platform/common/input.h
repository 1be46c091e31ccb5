// Synthesised input, once for every backend: the posted events decoded
// into device calls, input sequences, the keys and buttons held, their
// release, and the restoring of a keymap that typing changed. Devices are
// spoken to in evdev terms, the codes every Linux desktop numbers its keys
// by; a backend on another system maps them to its own.
//
// A backend implements InputDevice for each connection to its desktop (X11:
// XTest; wlroots: the virtual pointer and keyboard; Windows: SendInput) and
// InputBackend once; its table's input rows are PostingRows over its Input
// (inputRows in platform/linux/assembly.h). Nothing here calls a window
// system.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace synth {

using InputClock = std::chrono::steady_clock;

// The evdev codes the layer names (linux/input-event-codes.h).
namespace evdev {
constexpr uint32_t BTN_LEFT = 0x110;
constexpr uint32_t BTN_RIGHT = 0x111;
constexpr uint32_t BTN_MIDDLE = 0x112;
constexpr uint32_t BTN_TASK = 0x117;  // the last of the mouse's buttons
constexpr uint32_t KEY_LEFTCTRL = 29;
constexpr uint32_t KEY_LEFTSHIFT = 42;
constexpr uint32_t KEY_LEFTALT = 56;
constexpr uint32_t KEY_LEFTMETA = 125;
}  // namespace evdev

// A wheel's axis, with evdev's signs: vertical notches count upwards
// (REL_WHEEL), horizontal ones rightwards (REL_HWHEEL).
enum class Axis { vertical, horizontal };

// The keys and buttons the agent holds down through one device.
struct HeldInput {
    std::vector<uint32_t> buttons;  // pressed and not released
    struct Key {
        uint32_t key;
        std::vector<uint32_t> modifiers;  // modifier keys pressed for it, in order
    };
    std::vector<Key> keys;  // pressed and not released, in order
};

// The input devices of one connection to a desktop, in evdev terms. It lives
// as long as the connection; every call comes under the layer's lock.
class InputDevice {
public:
    InputDevice();
    virtual ~InputDevice() = default;
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    // False once the connection is lost.
    virtual bool alive() = 0;
    // Readies the devices for an event, waiting for what must come first;
    // false when they can't take it (it is dropped).
    virtual bool prepare(const platform::CGEvent& event) { return true; }
    // Absolute motion to a point of the global space.
    virtual void moveTo(platform::CGPoint global) = 0;
    // A button press or release (BTN_LEFT …); false when there is no such
    // button, and nothing was sent.
    virtual bool button(uint32_t code, bool down) = 0;
    // Whole notches of a wheel, never 0, at most maxNotches either way.
    virtual void axis(Axis axis, int32_t notches) = 0;
    // A key press or release by evdev code.
    virtual void key(uint32_t code, bool down) = 0;
    // The keys for modifiers a key is pressed with, given as their left-hand
    // evdev keys (0: not wanted): each may become the key the keymap has for
    // that modifier, or 0 when the modifier is in effect already (held by
    // the user, say) and must be left to whoever holds it.
    virtual void modifierKeys(std::span<uint32_t> keys) {}
    // Types the characters of UTF-16 units, those the keymap lacks included,
    // the device's own way.
    virtual void text(std::u16string_view units) = 0;
    // Sends what the calls queued; with handled, waits until the desktop
    // has handled it. False when the connection turned out lost.
    virtual bool send(bool handled) = 0;

    const uint64_t connection;  // which connection of the process: 1, 2, …
    HeldInput held;             // kept by the layer
};

// What the layer needs of a backend besides its devices. The keymap rows
// are about the keys typing bound or the keymap it swapped in, which may
// outlive a connection.
struct InputBackend {
    // The current connection's devices, connecting when there is none or it
    // was lost; null while the desktop can't be reached.
    InputDevice* (*current)();
    // The current connection's devices as they are, never connecting.
    InputDevice* (*existing)();
    // Drops the current connection, found lost while posting (null: the
    // next current() notices by itself).
    void (*drop)() = nullptr;
    // Keeps other threads from replacing the connection, for good: the
    // process ends next (null: the layer's lock does already).
    void (*freeze)() = nullptr;
    // True while typing has left the keymap changed.
    bool (*keymapChanged)();
    // True once the clients have read the keys that used the changed
    // keymap; waits for that until `until` at the most.
    bool (*keymapRead)(InputClock::time_point until);
    // Puts the keymap back as it was before typing.
    void (*restoreKeymap)();
};

// A scroll of more notches than this on one axis turns only this many.
constexpr int32_t maxNotches = 10000;
// Pixel scroll units: about ten pixels a line, as on the platform the agent
// was designed on.
constexpr int32_t pixelsPerLine = 10;
// How long after the last text the keymap is restored. Under heavy load (six
// test processes and eight busy loops on eight cores) restoring 5 or 10 ms
// after a chunk lost characters in GTK and xterm; every keymap change also
// wakes the window manager and hands each client a new keymap.
constexpr std::chrono::milliseconds restoreDelay{500};

// The layer over one backend's devices: one for the process's life.
class Input {
public:
    explicit Input(const InputBackend& backend) : backend_(backend) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Held by everything that posts input, restores the keymap or replaces
    // the connection.
    std::recursive_mutex& lock() { return lock_; }

    void post(const platform::CGEvent& event);
    void beginSequence();
    void endSequence();

    // Releases every key and button held through the devices.
    void release(InputDevice& device);
    // Releases what is held and restores the keymap, then keeps the lock for
    // good: for a process about to end by a signal.
    void releaseForExit();

    // Notes that input just went out to the desktop: the pause that follows
    // counts from now. Under lock().
    void noteSent();
    // When the input the next pause follows went out, once; none when the
    // pause simply starts now.
    std::optional<InputClock::time_point> takePauseStart();

    // When the agent last sent input to a desktop: from the start of the
    // sequence or event (connecting included: a desktop may take input of
    // its own making then) until the desktop took the last event; none
    // before any. For idle sources whose desktop counts the agent's input as
    // the user's. Any thread.
    struct Sending {
        InputClock::time_point from, to;
    };
    std::optional<Sending> lastSending() const;

private:
    struct Sequence {
        bool open = false;
        uint64_t connection = 0;  // 0: no desktop at its start
        bool dropped = false;
        std::optional<InputClock::time_point> pauseFrom;  // when, until a pause counted from it
    };

    InputDevice* postingDevice();
    void restoreLater();
    void restorer();

    // Marks input going out from now (begin) or sent until now.
    void stampSending(bool begin);

    const InputBackend& backend_;
    std::recursive_mutex lock_;
    // lastSending since the clock's epoch; 0: never.
    std::atomic<InputClock::rep> sendingFrom_{0}, sendingTo_{0};
    Sequence sequence_;
    // The restorer: a thread that restores the keymap once no text has come
    // for restoreDelay and the clients have read what was typed.
    std::condition_variable_any restorerWake_;
    InputClock::time_point restoreAt_;
    bool restorerRuns_ = false;
    bool restorerIdle_ = false;
};

// The evdev code of the key position a macOS virtual key code names, or 0
// when there is no such key (key_positions.cpp).
uint32_t keyOfPosition(uint16_t macKeycode);

// True when a character has a key to type it: every one but the control
// characters, of which only '\n', '\t', '\b' and Escape have one
// (input_text.cpp).
bool hasKey(uint32_t c);
// The characters of UTF-16 units as typed: a lone surrogate becomes U+FFFD,
// '\r' becomes '\n' (both type Return), and characters without a key are
// left out.
std::vector<uint32_t> typedCharacters(std::u16string_view units);

// Decodes one posted event into device calls, keeping what is held
// (input_post.cpp).
void postEvent(InputDevice& device, const platform::CGEvent& event);

// The event constructors: records, the same on every backend.
platform::CGEventRef CGEventCreateMouseEvent(const platform::CGEventSource* source, uint32_t type,
                                             platform::CGPoint location, uint32_t button);
platform::CGEventRef CGEventCreateScrollWheelEvent2(const platform::CGEventSource* source, uint32_t units,
                                                    uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                                    int32_t wheel3);
platform::CGEventRef CGEventCreateKeyboardEvent(const platform::CGEventSource* source, uint16_t keycode,
                                                bool down);

// The posting rows of a backend's table over the layer `input` returns.
template <Input& (*input)()>
struct PostingRows {
    static void CGEventPost(uint32_t, const platform::CGEvent& event) { input().post(event); }
    static void beginInputSequence() { input().beginSequence(); }
    static void endInputSequence() { input().endSequence(); }
};

}  // namespace synth
