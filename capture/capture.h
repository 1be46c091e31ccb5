// Display capture: display order and choice, image size, the screenshot op.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "platform/platform.h"

// The screenshot branch of handle: version test, members, capture, reply.
Reply screenshotOp(const Json& request);

// Captures one display and encodes it: the result map (jpeg, width, height,
// display, displays) or the error that stopped it.
struct ScreenshotResult {
    Json result;
    std::optional<platform::NSError> error;
};
ScreenshotResult screenshot(int64_t displayIndex, int64_t maxWidth, int32_t excludePid, double quality);

// Displays at the origin first, then by the x of their origin; a stable sort,
// so equal keys keep the platform's order.
void sortDisplays(std::vector<platform::SCDisplay>& displays);

// The image size for a display no wider than maxWidth, never larger than the
// display itself; reckoned in doubles and truncated like the platform does.
struct ImageSize {
    int64_t width = 0;
    int64_t height = 0;
};
ImageSize imageSize(const platform::SCDisplay& display, int64_t maxWidth);
