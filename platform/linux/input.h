// The shared input layer (platform/common/input.h) under the names the
// Linux backends know it by.
#pragma once

#include "platform/common/input.h"

namespace lnx {

using synth::Axis;
using synth::CGEventCreateKeyboardEvent;
using synth::CGEventCreateMouseEvent;
using synth::CGEventCreateScrollWheelEvent2;
using synth::HeldInput;
using synth::hasKey;
using synth::Input;
using synth::InputBackend;
using synth::InputClock;
using synth::InputDevice;
using synth::keyOfPosition;
using synth::maxNotches;
using synth::pixelsPerLine;
using synth::PostingRows;
using synth::postEvent;
using synth::restoreDelay;
using synth::typedCharacters;
namespace evdev = synth::evdev;

}  // namespace lnx
