// Key positions as scan codes: the input layer numbers keys by evdev code,
// which for the main block is the set 1 scan code itself; the keys the
// keyboard sends with an E0 prefix, and those past 88, have their own
// table.
#include <algorithm>
#include <iterator>

#include "platform/windows/win.h"

namespace win {

namespace {

struct Extended {
    uint16_t evdev;
    ScanKey key;
};

// The keys whose scan codes differ from their evdev codes. The E0 keys name
// their virtual key: it doesn't depend on the layout, and MapVirtualKeyW
// knows the E0 prefix only on some systems.
constexpr Extended extendedKeys[] = {
    {96, {0x1C, true, VK_RETURN}},     // keypad Enter
    {97, {0x1D, true, VK_RCONTROL}},
    {98, {0x35, true, VK_DIVIDE}},     // keypad /
    {99, {0x37, true, VK_SNAPSHOT}},   // Print Screen
    {100, {0x38, true, VK_RMENU}},     // right Alt (AltGr)
    {102, {0x47, true, VK_HOME}},
    {103, {0x48, true, VK_UP}},
    {104, {0x49, true, VK_PRIOR}},
    {105, {0x4B, true, VK_LEFT}},
    {106, {0x4D, true, VK_RIGHT}},
    {107, {0x4F, true, VK_END}},
    {108, {0x50, true, VK_DOWN}},
    {109, {0x51, true, VK_NEXT}},
    {110, {0x52, true, VK_INSERT}},
    {111, {0x53, true, VK_DELETE}},
    {113, {0x20, true, VK_VOLUME_MUTE}},
    {114, {0x2E, true, VK_VOLUME_DOWN}},
    {115, {0x30, true, VK_VOLUME_UP}},
    {117, {0x59, false, 0}},           // keypad =
    {121, {0x7E, false, 0}},           // keypad , (JIS)
    {122, {0x72, false, 0}},           // Hangeul / Eisu
    {123, {0x71, false, 0}},           // Hanja / Kana
    {124, {0x7D, false, 0}},           // Yen
    {125, {0x5B, true, VK_LWIN}},
    {126, {0x5C, true, VK_RWIN}},
    {127, {0x5D, true, VK_APPS}},
    {183, {0x64, false, VK_F13}},
    {184, {0x65, false, VK_F14}},
    {185, {0x66, false, VK_F15}},
    {186, {0x67, false, VK_F16}},
    {187, {0x68, false, VK_F17}},
    {188, {0x69, false, VK_F18}},
    {189, {0x6A, false, VK_F19}},
    {190, {0x6B, false, VK_F20}},
    {89, {0x73, false, 0}},            // Ro (JIS)
};

}  // namespace

std::optional<ScanKey> scanKeyOf(uint32_t evdevKey) {
    // Escape … F12, the 102nd key included: the same number.
    if (evdevKey >= 1 && evdevKey <= 88 && evdevKey != 84) return ScanKey{static_cast<WORD>(evdevKey), false, 0};
    auto it = std::find_if(std::begin(extendedKeys), std::end(extendedKeys),
                           [&](const Extended& e) { return e.evdev == evdevKey; });
    if (it == std::end(extendedKeys)) return std::nullopt;
    return it->key;
}

INPUT keyInput(const ScanKey& key, bool down, ULONG_PTR tag) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    // WORKAROUND: with KEYEVENTF_SCANCODE alone Wine delivers virtual key 0;
    // the scan code's virtual key goes along, as a keyboard driver gives it.
    WORD vk = key.vk ? key.vk : static_cast<WORD>(MapVirtualKeyW(key.scan, MAPVK_VSC_TO_VK_EX));
    input.ki.wVk = vk;
    input.ki.wScan = key.scan;
    input.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    input.ki.dwExtraInfo = tag;
    return input;
}

}  // namespace win
