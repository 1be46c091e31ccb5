// Displays, capture and encoding on X11.
#include "platform/x11/x11.h"

namespace platform {

struct CGImage {
    int width = 0;
    int height = 0;
};

void CGImageRelease::operator()(CGImage* image) const { delete image; }

ShareableContentResult getShareableContent(bool, bool) {
    return {std::nullopt, NSError{"x11", 1, "not built"}};
}

CaptureResult captureImage(const SCContentFilter&, const SCStreamConfiguration&) {
    return {nullptr, NSError{"x11", 1, "not built"}};
}

std::optional<std::vector<uint8_t>> jpeg(const CGImage&, double) { return std::nullopt; }

}  // namespace platform
