// Synthesised input on GNOME: the devices of the agent's RemoteDesktop
// session, as devices of the shared input layer.
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/gnome/gnome_context.h"
#include "platform/linux/extra_keys.h"
#include "platform/linux/input.h"

namespace platform::gnome {

// The keysyms mutter's keyboard types (gnome_keymap.cpp): mutter types a
// keysym only when its keymap holds it, and right only on one of the first
// three levels.
struct Keymap {
    std::unordered_set<uint32_t> keysyms;
    bool has(uint32_t keysym) const { return keysyms.count(keysym) != 0; }
    // Keysyms mutter would find on a fourth level (Shift and AltGr), where
    // it presses no modifier: keysym → the key's evdev code.
    std::unordered_map<uint32_t, uint32_t> fourthLevel;
    uint32_t levelThreeKey = 0;  // the evdev code of AltGr; 0 for none
    // The keys it leaves empty, for the characters it lacks.
    std::vector<lnx::SpareKey> spare;
    // True when the key for a character is there to press: on one of the
    // first three levels, or on the fourth.
    bool types(uint32_t keysym) const { return has(keysym) || fourthLevel.count(keysym) != 0; }
};
// The keymap mutter compiles from the session's input sources (the first
// one) and their options; the US layout when none is set.
Keymap sessionKeymap();
// The keysym a character is typed as (control characters: their keys'),
// 0 for none.
uint32_t characterKeysym(uint32_t c);

class GnomeInput final : public lnx::InputDevice {
public:
    explicit GnomeInput(Session& session) : s_(session), keymap_(sessionKeymap()), extra_(keymap_.spare) {}

    bool alive() override;
    bool send(bool handled) override;
    void moveTo(CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(lnx::Axis axis, int32_t notches) override;
    void key(uint32_t code, bool down) override;
    void text(std::u16string_view units) override;

    // The first character of the units that can't be typed; none when all
    // can.
    std::optional<uint32_t> untypable(std::u16string_view units);
    // Forgets the keys bound for characters: the user's keymap is back.
    void forgetExtraKeys() { extra_.clear(); }

private:
    // Binds keys for characters the keymap lacks; false when the shell
    // refused.
    bool bindExtra(std::span<const uint32_t> characters);
    void tap(uint32_t code);

    Session& s_;
    Keymap keymap_;
    lnx::ExtraKeys extra_;
    bool moved_ = false;  // this session moved the pointer before
};

// The input layer over the sessions' devices.
lnx::Input& input();
// The first character of a text the session's keyboard can't type; none
// when it can type them all (or there is no session: nothing is typed then).
std::optional<uint32_t> untypableCharacter(std::u16string_view units);

CGEventSourceRef CGEventSourceCreate(int state);
// The pointer: where the shell extension says it is, else where the agent
// last put it; none before either.
CGEventRef CGEventCreate(const CGEventSource* source);

}  // namespace platform::gnome
