// Displays, capture and JPEG encoding on the simulated desktop. The capture
// paints a real image: the display's background, every window as a flat
// rectangle in its owner's colour (excluded applications left out) and the
// pointer.
#include <algorithm>
#include <cmath>

#include "platform/common/image.h"
#include "platform/process.h"
#include "platform/sim/sim.h"

namespace sim::ops {

using namespace platform;

namespace {

// Packed as 0xRRGGBB; fill stores the low byte first, so in memory each pixel is blue, green, red,
// then 0xFF for alpha.
constexpr uint32_t kBackground = 0x305070;  // R G B

// A colour of the owner's own, the same on every capture.
uint32_t ownerColour(int64_t pid) {
    // The pid is truncated to 32 bits, multiplied with wrap-around and its high bits folded down;
    // nothing but the pid enters, so a window keeps its owner's colour on every capture.
    uint32_t h = uint32_t(pid) * 2654435761u;
    h ^= h >> 15;
    return h & 0xFFFFFF;
}

// Paints the half-open rectangle [x0, x1) × [y0, y1) after flooring and clamping each edge to the
// image, so x0 = -3.5, x1 = 2.2 on a 10-wide image paints columns 0 and 1; a reversed or empty
// pair paints nothing. Rows are taken as width * 4 bytes apart.
void fill(CGImage& image, double x0, double y0, double x1, double y1, uint32_t rgb) {
    int left = int(std::clamp(std::floor(x0), 0.0, double(image.width)));
    int right = int(std::clamp(std::floor(x1), 0.0, double(image.width)));
    int top = int(std::clamp(std::floor(y0), 0.0, double(image.height)));
    int bottom = int(std::clamp(std::floor(y1), 0.0, double(image.height)));
    for (int y = top; y < bottom; ++y) {
        uint8_t* p = image.owned.data() + (size_t(y) * image.width + left) * 4;
        for (int x = left; x < right; ++x, p += 4) {
            p[0] = rgb & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
            p[3] = 0xFF;
        }
    }
}

// Ordered keys, so the trace shows x, y, width, height in that order.
sim::OrderedJson frameJson(const CGRect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace

ShareableContentResult getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    sim::trace("getShareableContent", {{"excludingDesktopWindows", excludingDesktopWindows},
                                       {"onScreenWindowsOnly", onScreenWindowsOnly}});
    if (sim::world.contentError) return {std::nullopt, NSError{"sim", 1, *sim::world.contentError}};
    SCShareableContent content;
    uint32_t id = 1;
    // Display ids count from 1 in the world's order.
    for (const auto& d : sim::world.displays) content.displays.push_back({id++, d.frame, d.width, d.height});
    for (const auto& app : sim::world.apps) content.applications.push_back({app.processIdentifier});
    // This process joins the applications after the world's, so a filter can exclude the agent
    // itself.
    content.applications.push_back({os::processId()});
    return {std::move(content), std::nullopt};
}

CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config) {
    sim::OrderedJson excluded = sim::OrderedJson::array();
    for (const auto& app : filter.excludingApplications) excluded.push_back(app.processID);
    // Traced before any failure check, so failed captures appear in the trace too.
    sim::trace("captureImage", {{"display", frameJson(filter.display.frame)},
                                {"width", config.width},
                                {"height", config.height},
                                {"showsCursor", config.showsCursor},
                                {"excluded", excluded}});
    if (sim::world.captureError) return {nullptr, NSError{"sim", 2, *sim::world.captureError}};
    // The agent has no windows of its own to leave out.
    if (sim::world.unsupported.count("exclusion") &&
        std::any_of(filter.excludingApplications.begin(), filter.excludingApplications.end(),
                    [](const SCRunningApplication& a) { return a.processID != os::processId(); }))
        return {nullptr, std::nullopt, true};
    if (auto error = imageSizeError(config.width, config.height)) return {nullptr, *error};

    CGImageRef image(new CGImage{int(config.width), int(config.height), size_t(config.width) * 4, nullptr, {}});
    // The pixel pointer is taken only after resizing, since a resize may move the buffer.
    image->owned.resize(size_t(image->width) * image->height * 4);
    image->pixels = image->owned.data();
    fill(*image, 0, 0, image->width, image->height, kBackground);

    // Global points to image pixels.
    const CGRect& frame = filter.display.frame;
    // Pixels per point on each axis: a 1512-point-wide display at x 0 captured 3024 wide gives sx
    // = 2, so global x 100 maps to pixel 200. fabs keeps the scale positive for a frame with a
    // negative size.
    double sx = image->width / std::fabs(frame.width), sy = image->height / std::fabs(frame.height);
    auto toImage = [&](double gx, double gy) { return CGPoint{(gx - frame.x) * sx, (gy - frame.y) * sy}; };

    const Json& windows = sim::world.windows;
    if (windows.is_array()) {
        // Listed front to back: paint from the back.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            // Unlike the window list call, which rejects the whole list for one bad entry,
            // painting skips each entry that isn't a map, lacks readable bounds or lacks a numeric
            // owner.
            if (!it->is_object()) continue;
            CGRect bounds;
            auto b = it->find("kCGWindowBounds");
            auto pid = it->find("kCGWindowOwnerPID");
            if (b == it->end() || !CGRectMakeWithDictionaryRepresentation(*b, &bounds)) continue;
            if (pid == it->end() || !pid->is_number()) continue;
            // Read as a double and compared numerically with each excluded processID.
            double owner = pid->get<double>();
            bool skip = std::any_of(filter.excludingApplications.begin(), filter.excludingApplications.end(),
                                    [&](const SCRunningApplication& a) { return a.processID == owner; });
            if (skip) continue;
            CGPoint a = toImage(bounds.x, bounds.y), z = toImage(bounds.x + bounds.width, bounds.y + bounds.height);
            // min and max put the mapped corners in order, since fill paints nothing when they are
            // reversed.
            fill(*image, std::min(a.x, z.x), std::min(a.y, z.y), std::max(a.x, z.x), std::max(a.y, z.y),
                 ownerColour(int64_t(owner)));
        }
    }
    // Painted after the windows so it lies on top; its sizes are image pixels, not points.
    if (config.showsCursor && sim::world.pointer) {
        // A white square with a black rim, its top-left at the hotspot.
        CGPoint p = toImage(sim::world.pointer->x, sim::world.pointer->y);
        fill(*image, p.x, p.y, p.x + 7, p.y + 7, 0x000000);
        // A 5-pixel white square inset by one inside the 7-pixel black one leaves a one-pixel rim.
        fill(*image, p.x + 1, p.y + 1, p.x + 6, p.y + 6, 0xFFFFFF);
    }
    return {std::move(image), std::nullopt};
}

std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    sim::trace("jpeg", {{"quality", quality}});
    // The world can force encoding to fail; otherwise the image's own stride goes to the encoder.
    if (sim::world.encodeFails) return std::nullopt;
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}

}  // namespace sim::ops
