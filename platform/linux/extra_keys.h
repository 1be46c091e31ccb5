// Characters a compositor's keymap lacks, typed through a layout of our own
// put in effect for the length of the typing: the user's layout included
// whole, with the keys it leaves empty bound to the characters.
//
// The layout is an XKB symbols file in the user's $XDG_CONFIG_HOME/xkb,
// which mutter and KWin put on libxkbcommon's include path; it is removed
// when the user's keymap is restored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct xkb_keymap;

namespace lnx {

// A key the keymap leaves without any keysym.
struct SpareKey {
    uint32_t code;     // evdev
    std::string name;  // its XKB name, "I248", "FK13"
};

// The keys of a keymap without keysyms, in keycode order, among those X
// clients can see too (below 256).
std::vector<SpareKey> spareKeys(xkb_keymap* keymap);

// The keysym a spare key is bound to for a character: its Unicode keysym.
uint32_t unicodeKeysym(uint32_t c);

// Characters bound to spare keys.
class ExtraKeys {
public:
    struct Binding {
        SpareKey key;
        uint32_t c;  // the character
    };

    explicit ExtraKeys(std::vector<SpareKey> spare) : spare_(std::move(spare)) {}

    enum class Change { none, added, replaced };
    // Binds the characters not bound yet, keeping the bindings there are
    // while spare keys last (added), else starting afresh with these
    // (replaced). None when all are bound, and when there are more
    // characters than spare keys (nothing changes then).
    Change bind(std::span<const uint32_t> characters);
    // The evdev key bound to a character, none when there is none.
    std::optional<uint32_t> keyOf(uint32_t c) const;
    // Forgets every binding.
    void clear() { bindings_.clear(); }

    const std::vector<Binding>& bindings() const { return bindings_; }
    size_t capacity() const { return spare_.size(); }

private:
    std::vector<SpareKey> spare_;
    std::vector<Binding> bindings_;
};

// The XKB layout name the symbols file is read under.
constexpr const char* extraLayout = "deskhand";

// The symbols file's text: `include` (a layout with its variant,
// "de(nodeadkeys)") and the bindings, one level each.
std::string symbolsText(std::string_view include, std::span<const ExtraKeys::Binding> bindings);

// Where the symbols file goes: $XDG_CONFIG_HOME/xkb/symbols/deskhand (else
// under $HOME/.config).
std::string symbolsPath();
// Writes the file, making its directories; false when it can't.
bool writeSymbols(const std::string& text);
// Removes it.
void removeSymbols();

}  // namespace lnx
