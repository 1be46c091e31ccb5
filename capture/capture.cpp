#include "capture/capture.h"

#include <algorithm>
#include <cmath>

#include "capture/base64.h"
#include "text/text.h"

using platform::NSError;
using platform::SCDisplay;

namespace {

bool atOrigin(const SCDisplay& display) { return display.frame.x == 0 && display.frame.y == 0; }

NSError ownError(int64_t code, const char* description) { return NSError{"qz", code, description}; }

// A frame's width and height are its extent, whichever way it spans.
double CGRectGetWidth(const platform::CGRect& rect) { return std::fabs(rect.width); }
double CGRectGetHeight(const platform::CGRect& rect) { return std::fabs(rect.height); }

}  // namespace

void sortDisplays(std::vector<SCDisplay>& displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const SCDisplay& a, const SCDisplay& b) {
        if (atOrigin(a) != atOrigin(b)) return atOrigin(a);
        return a.frame.x < b.frame.x;
    });
}

ImageSize imageSize(const SCDisplay& display, int64_t maxWidth) {
    double q = static_cast<double>(maxWidth) / static_cast<double>(display.width);
    // Never larger than the display; a NaN ratio (0 ÷ 0) keeps the full size.
    double factor = q < 1.0 ? q : 1.0;
    return {truncInt64(static_cast<double>(display.width) * factor),
            truncInt64(static_cast<double>(display.height) * factor)};
}

ScreenshotResult screenshot(int64_t displayIndex, int64_t maxWidth, int32_t excludePid, double quality) {
    auto content = platform::getShareableContent(false, true);
    if (content.error) return {{}, content.error};
    if (!content.content) return {{}, NSError{"qz", 3, "The screen could not be listed."}};
    std::vector<SCDisplay> displays = content.content->displays;
    sortDisplays(displays);
    if (displays.empty()) return {{}, ownError(1, "No display.")};

    int64_t n = static_cast<int64_t>(displays.size());
    int64_t index = std::max<int64_t>(std::min(displayIndex, n - 1), 0);
    const SCDisplay& display = displays[static_cast<size_t>(index)];

    int32_t self = platform::getpid();
    std::vector<platform::SCRunningApplication> excluded;
    for (const auto& app : content.content->applications)
        if (app.processID == excludePid || app.processID == self) excluded.push_back(app);
    platform::SCContentFilter filter{display, excluded};

    ImageSize size = imageSize(display, maxWidth);
    platform::SCStreamConfiguration config;
    config.width = size.width;
    config.height = size.height;
    config.showsCursor = true;

    auto captured = platform::captureImage(filter, config);
    if (captured.error) return {{}, captured.error};
    // Capturing with the windows in would show what the host asked to hide.
    if (captured.unsupported)
        return {{}, NSError{"qz", 4, "This desktop can't leave applications' windows out of a screenshot."}};
    // A capture that reports neither an image nor an error still fails.
    if (!captured.image) return {{}, NSError{"qz", 3, "The capture returned no image."}};

    auto bytes = platform::jpeg(*captured.image, quality);
    captured.image.reset();
    if (!bytes || bytes->empty()) return {{}, ownError(2, "Could not encode the screenshot.")};

    Json result = {
        {"jpeg", base64(bytes->data(), bytes->size())},
        {"width", config.width},
        {"height", config.height},
        {"display",
         {{"x", display.frame.x},
          {"y", display.frame.y},
          {"width", CGRectGetWidth(display.frame)},
          {"height", CGRectGetHeight(display.frame)}}},
        {"displays", n},
    };
    return {std::move(result), std::nullopt};
}

Reply screenshotOp(const Json& request) {
    // The still capture needs the newer system, whatever the request holds.
    if (!platform::isOperatingSystemAtLeastVersion(14, 0, 0))
        return fail("macOS 14 or later is needed for screenshots.");
    // Huge or infinite values saturate: the last display, no bound on width.
    int64_t displayIndex = truncInt64(num(member(request, "display")).value_or(0));
    int64_t maxWidth = truncInt64(num(member(request, "max_width")).value_or(1568));
    // A pid outside the 32-bit range can name no process: only the agent's
    // own windows are left out then.
    double pid = num(member(request, "exclude_pid")).value_or(-1);
    int32_t excludePid = pid > -2147483649.0 && pid < 2147483648.0 ? truncInt32(pid) : -1;
    double quality = num(member(request, "quality")).value_or(0.7);

    auto shot = screenshot(displayIndex, maxWidth, excludePid, quality);
    if (shot.error) return fail("screen: " + firstCharacters(shot.error->localizedDescription, 200));
    return ok(std::move(shot.result));
}
