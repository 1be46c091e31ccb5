// The key table: key names → macOS virtual key codes, which name
// physical key positions of the ANSI keyboard; and the modifier table.
#include "input/input.h"

#include <utility>

using namespace platform;

namespace {

// The 76 entries: letters, digits, punctuation, named keys, function keys.
constexpr std::pair<const char*, uint16_t> keyTable[] = {
    // Letters.
    {"a", 0}, {"b", 11}, {"c", 8}, {"d", 2}, {"e", 14}, {"f", 3}, {"g", 5}, {"h", 4}, {"i", 34},
    {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12},
    {"r", 15}, {"s", 1}, {"t", 17}, {"u", 32}, {"v", 9}, {"w", 13}, {"x", 7}, {"y", 16}, {"z", 6},
    // Digits.
    {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26},
    {"8", 28}, {"9", 25},
    // Punctuation.
    {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43},
    {"/", 44}, {".", 47}, {"`", 50},
    // Named keys.
    {"enter", 36}, {"return", 36}, {"tab", 48}, {"space", 49}, {"backspace", 51}, {"delete", 51},
    {"esc", 53}, {"escape", 53}, {"forwarddelete", 117}, {"home", 115}, {"end", 119},
    {"pageup", 116}, {"pagedown", 121}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
    // Function keys.
    {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
    {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
};
// The count is checked at compile time, so adding or dropping an entry fails the build until this
// number changes too.
static_assert(std::size(keyTable) == 76);

// Several names share one mask: cmd, command and meta give the Command flag, and alt, option and
// opt give the Alternate flag. Names match exactly, so callers pass them already lowercased.
constexpr std::pair<const char*, uint64_t> modifierTable[] = {
    {"cmd", kCGEventFlagMaskCommand},   {"command", kCGEventFlagMaskCommand},
    {"meta", kCGEventFlagMaskCommand},  {"shift", kCGEventFlagMaskShift},
    {"alt", kCGEventFlagMaskAlternate}, {"option", kCGEventFlagMaskAlternate},
    {"opt", kCGEventFlagMaskAlternate}, {"ctrl", kCGEventFlagMaskControl},
    {"control", kCGEventFlagMaskControl}, {"fn", kCGEventFlagMaskSecondaryFn},
};

}  // namespace

// Copies the constant table into a map for lookup. Aliases such as enter and return, or backspace
// and delete, are separate entries sharing one code.
std::unordered_map<std::string, uint16_t> keycodeTable() {
    std::unordered_map<std::string, uint16_t> table;
    for (const auto& [name, code] : keyTable) table.emplace(name, code);
    return table;
}

// The event source is created from the combined session state, and a fresh key map is built on
// each call.
Input startInput() {
    return {CGEventSourceCreate(kCGEventSourceStateCombinedSessionState), keycodeTable()};
}

// A linear scan over the ten names. Any other name gives 0, which callers test as "not a
// modifier".
uint64_t modifierMask(std::string_view name) {
    for (const auto& [modifier, mask] : modifierTable)
        if (name == modifier) return mask;
    return 0;
}
