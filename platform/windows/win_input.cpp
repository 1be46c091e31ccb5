// SendInput as the input layer's device: absolute motion over the virtual
// screen, buttons, wheels, keys by scan code and text as UTF-16 units, each
// event tagged in dwExtraInfo.
#include <algorithm>
#include <cmath>

#include "platform/windows/win.h"

namespace win {

namespace {

using synth::evdev::BTN_LEFT;
using synth::evdev::BTN_MIDDLE;
using synth::evdev::BTN_RIGHT;
constexpr uint32_t BTN_SIDE = 0x113;
constexpr uint32_t BTN_EXTRA = 0x114;

RECT virtualScreen() {
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The 0…65535 value Windows maps back to pixel p of n, counted from the
// screen's edge: ceil(p·65536 / n). The usual p·65535 / (n − 1) rounds
// down onto the pixel before for some p ((1,1) lands on (0,0)).
LONG absolute(double global, LONG origin, LONG size) {
    if (size <= 0) return 0;
    int64_t p = std::clamp<int64_t>(static_cast<int64_t>(std::floor(global)) - origin, 0, size - 1);
    return static_cast<LONG>((p * 65536 + size - 1) / size);
}

INPUT mouseInput(DWORD flags, DWORD data, ULONG_PTR tag) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    input.mi.dwExtraInfo = tag;
    return input;
}

INPUT unitInput(char16_t unit, bool down, ULONG_PTR tag) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    input.ki.dwExtraInfo = tag;
    return input;
}

// The virtual key that types a control character the way a keyboard does:
// an edit takes Return as '\r', never '\n'.
WORD controlKey(uint32_t c) {
    switch (c) {
    case '\n': return VK_RETURN;
    case '\t': return VK_TAB;
    case '\b': return VK_BACK;
    case 0x1b: return VK_ESCAPE;
    default: return 0;
    }
}

}  // namespace

POINT absoluteCoordinates(platform::CGPoint global, RECT screen) {
    return {absolute(global.x, screen.left, screen.right - screen.left),
            absolute(global.y, screen.top, screen.bottom - screen.top)};
}

bool SendInputDevice::prepare(const platform::CGEvent& event) {
    auto tag = event.fields.find(platform::kCGEventSourceUserData);
    tag_ = tag != event.fields.end() ? static_cast<ULONG_PTR>(tag->second) : agentTag;
    return true;
}

void SendInputDevice::push(INPUT input) { queued_.push_back(input); }

void SendInputDevice::moveTo(platform::CGPoint global) {
    POINT at = absoluteCoordinates(global, virtualScreen());
    INPUT input = mouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, 0, tag_);
    input.mi.dx = at.x;
    input.mi.dy = at.y;
    push(input);
}

bool SendInputDevice::button(uint32_t code, bool down) {
    switch (code) {
    case BTN_LEFT: push(mouseInput(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0, tag_)); return true;
    case BTN_RIGHT: push(mouseInput(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0, tag_)); return true;
    case BTN_MIDDLE: push(mouseInput(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP, 0, tag_)); return true;
    case BTN_SIDE:
    case BTN_EXTRA:
        push(mouseInput(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, code == BTN_SIDE ? XBUTTON1 : XBUTTON2, tag_));
        return true;
    default: return false;  // Windows has five buttons
    }
}

// evdev's signs are Windows' own: vertical notches upwards, horizontal ones
// rightwards.
void SendInputDevice::axis(synth::Axis axis, int32_t notches) {
    DWORD flag = axis == synth::Axis::vertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL;
    push(mouseInput(flag, static_cast<DWORD>(notches * WHEEL_DELTA), tag_));
}

void SendInputDevice::key(uint32_t code, bool down) {
    if (auto key = scanKeyOf(code)) push(keyInput(*key, down, tag_));
}

// Every UTF-16 unit as a key event of its own (surrogates one by one, as
// the system expects), control characters as their keys.
void SendInputDevice::text(std::u16string_view units) {
    for (uint32_t c : synth::typedCharacters(units)) {
        if (WORD vk = controlKey(c)) {
            for (bool down : {true, false}) {
                INPUT input{};
                input.type = INPUT_KEYBOARD;
                input.ki.wVk = vk;
                input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
                input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
                input.ki.dwExtraInfo = tag_;
                push(input);
            }
            continue;
        }
        char16_t pair[2];
        size_t n = 1;
        if (c >= 0x10000) {
            pair[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            pair[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            n = 2;
        } else {
            pair[0] = static_cast<char16_t>(c);
        }
        for (size_t i = 0; i < n; ++i) {
            push(unitInput(pair[i], true, tag_));
            push(unitInput(pair[i], false, tag_));
        }
    }
}

// NOTE: SendInput returns once the events are in the system's input stream;
// there is no asking when a window has handled them, so handled changes
// nothing.
bool SendInputDevice::send(bool) {
    if (queued_.empty()) return true;
    UINT sent = SendInput(static_cast<UINT>(queued_.size()), queued_.data(), sizeof(INPUT));
    bool all = sent == queued_.size();
    queued_.clear();
    // Blocked (another desktop is up, or a window of higher integrity has the
    // focus): what the sequence held was not pressed; forget it.
    if (!all) held = {};
    return all;
}

}  // namespace win
