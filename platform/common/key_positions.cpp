// Key positions: the macOS virtual key codes hosts send, as the evdev codes
// every Linux desktop numbers its keys by and the input layer speaks.
#include <iterator>

#include "platform/common/input.h"

namespace synth {

namespace {

// The evdev code of each macOS virtual key code (ANSI positions, plus the
// ISO and JIS keys); 0 where Linux has no such key. Fn (63) has none.
constexpr uint16_t evdevOfPosition[128] = {
    30,  31,  32,  33,  35,  34,  44,  45,  46,  47,  86,  48,  16,  17,  18,  19,   // 0–15
    21,  20,  2,   3,   4,   5,   7,   6,   13,  10,  8,   12,  9,   11,  27,  24,   // 16–31
    22,  26,  23,  25,  28,  38,  36,  40,  37,  39,  43,  51,  53,  49,  50,  52,   // 32–47
    15,  57,  41,  14,  0,   1,   126, 125, 42,  58,  56,  29,  54,  100, 97,  0,    // 48–63
    187, 83,  0,   55,  0,   78,  0,   69,  115, 114, 113, 98,  96,  0,   74,  188,  // 64–79
    189, 117, 82,  79,  80,  81,  75,  76,  77,  71,  190, 72,  73,  124, 89,  121,  // 80–95
    63,  64,  65,  61,  66,  67,  122, 87,  123, 183, 0,   186, 0,   68,  127, 88,   // 96–111
    0,   185, 110, 102, 104, 111, 62,  107, 60,  109, 59,  105, 106, 108, 103, 0,    // 112–127
};

}  // namespace

uint32_t keyOfPosition(uint16_t macKeycode) {
    return macKeycode < std::size(evdevOfPosition) ? evdevOfPosition[macKeycode] : 0;
}

}  // namespace synth
