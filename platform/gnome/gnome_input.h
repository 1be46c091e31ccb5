// Synthesised input on GNOME: the devices of the agent's RemoteDesktop
// session, as devices of the shared input layer.
#pragma once

#include <string_view>
#include <unordered_set>

#include "platform/gnome/gnome_context.h"
#include "platform/linux/input.h"

namespace platform::gnome {

// The keysyms mutter's keyboard types (gnome_keymap.cpp): mutter types a
// keysym only when its keymap holds it, on one of the first three levels.
struct Keymap {
    std::unordered_set<uint32_t> keysyms;
    bool has(uint32_t keysym) const { return keysyms.count(keysym) != 0; }
};
// The keymap mutter compiles from the session's input sources (the first
// one) and their options; the US layout when none is set.
Keymap sessionKeymap();
// The keysym a character is typed as (control characters: their keys'),
// 0 for none.
uint32_t characterKeysym(uint32_t c);

class GnomeInput final : public lnx::InputDevice {
public:
    explicit GnomeInput(Session& session) : s_(session), keymap_(sessionKeymap()) {}

    bool alive() override;
    bool send(bool handled) override;
    void moveTo(CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(lnx::Axis axis, int32_t notches) override;
    void key(uint32_t code, bool down) override;
    void text(std::u16string_view units) override;

private:
    Session& s_;
    Keymap keymap_;
    bool moved_ = false;  // this session moved the pointer before
};

// The input layer over the sessions' devices.
lnx::Input& input();

CGEventSourceRef CGEventSourceCreate(int state);
// The pointer: where the shell extension says it is, else where the agent
// last put it; none before either.
CGEventRef CGEventCreate(const CGEventSource* source);

}  // namespace platform::gnome
