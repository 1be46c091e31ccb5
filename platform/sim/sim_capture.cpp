// Displays, capture and JPEG encoding on the simulated desktop.
#include "platform/sim/sim.h"

namespace platform {

struct CGImage {
    int width = 0;
    int height = 0;
};

void CGImageRelease::operator()(CGImage* image) const { delete image; }

ShareableContentResult getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    sim::trace("getShareableContent", {{"excludingDesktopWindows", excludingDesktopWindows},
                                       {"onScreenWindowsOnly", onScreenWindowsOnly}});
    return {std::nullopt, NSError{"sim", 1, "not built"}};
}

CaptureResult captureImage(const SCContentFilter&, const SCStreamConfiguration&) {
    sim::trace("captureImage");
    return {nullptr, NSError{"sim", 1, "not built"}};
}

std::optional<std::vector<uint8_t>> jpeg(const CGImage&, double quality) {
    sim::trace("jpeg", {{"quality", quality}});
    return std::nullopt;
}

}  // namespace platform
