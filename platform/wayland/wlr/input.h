// Synthesised input on wlroots compositors: the agent's one virtual pointer
// (wlr-virtual-pointer) and one virtual keyboard (zwp-virtual-keyboard) of a
// connection, as devices of the shared input layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "platform/linux/input.h"
#include "platform/wayland/wayland.h"

namespace platform::wayland {

class VirtualInput final : public lnx::InputDevice {
public:
    explicit VirtualInput(Context& context) : c_(context) {}

    bool alive() override;
    bool prepare(const CGEvent& event) override;
    bool send(bool handled) override;
    // virtual_pointer.cpp
    void moveTo(CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(lnx::Axis axis, int32_t notches) override;
    // virtual_keyboard.cpp
    void key(uint32_t code, bool down) override;
    void text(std::u16string_view units) override;

    // True while the keyboard has a text keymap instead of the base one.
    bool textKeymapActive() const { return text_.active; }
    // Puts the base keymap back if text replaced it, with the modifiers held.
    void restoreBase();

private:
    xkb_state* baseState();
    void sendModifiers();
    void rawKey(uint32_t key, bool down);

    Context& c_;
    // WORKAROUND: every keymap change sends each client of the seat a file
    // descriptor, and a compositor drops a client that falls more than a few
    // dozen descriptors behind (a busy or stopped one). So the text keymap is
    // kept from chunk to chunk and only grows by the characters it lacks; the
    // base keymap comes back before the next key, or restoreDelay after the
    // last text.
    struct TextKeymap {
        bool active = false;              // the keyboard has it now
        std::vector<xkb_keysym_t> keys;   // keysym of keycode firstKeycode + i
    } text_;
    // The modifier state of the base keymap, kept by the agent: the
    // compositor takes the virtual keyboard's modifiers from the client, not
    // from its keys.
    struct BaseState {
        std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, xkb_context_unref};
        std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, xkb_state_unref};
    } base_;
};

// The input layer over the connections' virtual devices (input.cpp).
lnx::Input& input();

// The input rows of the backend's table, by name for tests and benchmarks.
using InputRows = lnx::PostingRows<input>;
inline constexpr auto CGEventCreateMouseEvent = lnx::CGEventCreateMouseEvent;
inline constexpr auto CGEventCreateScrollWheelEvent2 = lnx::CGEventCreateScrollWheelEvent2;
inline constexpr auto CGEventCreateKeyboardEvent = lnx::CGEventCreateKeyboardEvent;
inline constexpr auto CGEventPost = InputRows::CGEventPost;
inline constexpr auto beginInputSequence = InputRows::beginInputSequence;
inline constexpr auto endInputSequence = InputRows::endInputSequence;

}  // namespace platform::wayland
