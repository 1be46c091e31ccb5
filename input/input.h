// Pointer and keyboard operations. Each op reads its own members, posts its
// events and returns its reply; the dispatcher has passed the gate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "envelope/envelope.h"
#include "platform/platform.h"

// Marks every event the agent synthesises.
inline constexpr int64_t EVENT_TAG = 0x6465736b68616e64;  // "deskhand"

// The key table: key name → virtual key code (76 entries).
std::unordered_map<std::string, uint16_t> keycodeTable();

// What the input ops share on one desktop connection, made once at start-up.
struct Input {
    // The shared event source; null when the platform gave none.
    platform::CGEventSourceRef source;
    // Key name → virtual key code.
    std::unordered_map<std::string, uint16_t> keycodes;
};
// Creates the shared event source and the key table.
Input startInput();

Reply moveOp(const Input& input, const Json& request, platform::CGPoint at);
Reply clickOp(const Input& input, const Json& request, platform::CGPoint at);
Reply dragOp(const Input& input, const Json& request, platform::CGPoint at);
Reply scrollOp(const Input& input, const Json& request, platform::CGPoint at);
Reply typeOp(const Input& input, const Json& request);
Reply keyOp(const Input& input, const Json& request);

// ---- The steps below the ops (input/pointer.cpp, input/keyboard.cpp) ------

// Tags an event with EVENT_TAG (field 42) and posts it at the HID tap;
// does nothing with none.
void post(platform::CGEvent* event);

// A mouse button and its press and release event types.
struct MouseButton {
    uint32_t button;
    uint32_t press;
    uint32_t release;
};
// "right" and "middle" exactly; anything else, or none, is the left button.
MouseButton mouseButton(const std::optional<std::string>& button);

void move(const Input& input, platform::CGPoint to);
void click(const Input& input, platform::CGPoint at, const std::optional<std::string>& button, int64_t count);
void drag(const Input& input, platform::CGPoint from, platform::CGPoint to);
void scroll(const Input& input, platform::CGPoint at, int32_t dx, int32_t dy);

// The flag mask of a modifier name (already lowercased), or 0 when it isn't
// one.
uint64_t modifierMask(std::string_view name);
// Posts one chord; none when posted, else the failure text (nothing posted).
std::optional<std::string> key(const Input& input, const std::vector<std::string>& keys);

// The chunks typeText sends: 16 UTF-16 units each, one fewer where the 16th
// would be the high half of a surrogate pair whose low half follows.
std::vector<std::u16string_view> textChunks(std::u16string_view units);
// Why the desktop can't type UTF-16 units, naming the first character it
// has no key for; none when it can type them all.
std::optional<std::string> untypableText(std::u16string_view units);
// Types UTF-16 units as keyboard events carrying them, chunk by chunk.
void typeText(const Input& input, std::u16string_view units);
