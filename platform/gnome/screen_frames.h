// What the GNOME screen source keeps with the session's context: the
// resident streams and the last capture's pixels (valid until the next
// capture).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/pipewire_stream.h"

namespace platform::gnome {

struct ScreenFrames {
    lnx::PipeWire pipewire;
    std::vector<uint8_t> image;
};

struct Context;
// The context's frames, made on first use (gnome_capture.cpp).
ScreenFrames& screenFrames(Context& context);

}  // namespace platform::gnome
