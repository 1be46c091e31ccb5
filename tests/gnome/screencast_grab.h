// GNOME's own picture of a monitor, independent of the agent: a ScreenCast
// session of its own on a bus connection of its own, its stream read once by
// gst-launch's pipewiresrc. The reference screenshots are checked against,
// and the one-shot grab the benchmark compares with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gnome_witness {

// Pixels as R, G, B bytes, tightly packed.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// One frame of the connector's monitor (pointer embedded) at its pixel size,
// or an empty image with the reason in why.
Rgb screenCastGrab(const std::string& connector, int width, int height, std::string* why = nullptr);

}  // namespace gnome_witness
