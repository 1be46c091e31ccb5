// What a screen source keeps of one display's last frame, so that the next
// capture scales and encodes again only the rows whose source changed.
//
// The kept frame holds the scaled rows without the pointer. The pointer is
// drawn on a copy of the source rows under it, and the scaled rows made from
// that copy replace the frame's rows there until the next capture, which puts
// the saved rows back first: moving the pointer costs its old and new rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/common/image.h"
#include "platform/common/jpeg_strips.h"

namespace platform {

// Merges spans of rows that overlap or touch, clipped to 0 … rows; sorted.
std::vector<RowSpan> mergeSpans(std::vector<RowSpan> spans, int rows);

// The source rows the area average reads for destination rows [from, to)
// when sh source rows scale to dh, its weightless padding row included.
RowSpan sourceRows(int sh, int dh, RowSpan destination);

// A pointer image to draw: premultiplied ARGB, its top-left corner relative
// to the display's.
struct PointerImage {
    std::vector<uint32_t> argb;
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const PointerImage&) const = default;
};

class FrameCache {
public:
    // What the kept frame is of: a change of any member starts over.
    struct Key {
        uint64_t display = 0;   // the source's name for the display and its place
        int sourceWidth = 0, sourceHeight = 0;
        int width = 0, height = 0;
        bool operator==(const Key&) const = default;
    };

    // Longer than this since the last capture: start over rather than trust
    // what was reported meanwhile.
    static constexpr std::chrono::seconds kLongGap{60};

    // Starts a capture. True when the kept frame is for this key and can be
    // updated in place; false when everything must be read and scaled again
    // (the key differs, the frame was forgotten, or the gap was long).
    bool begin(const Key& key, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Scales the source rows of each span into the frame (updateAll: every
    // row), from a source that holds the display without the pointer.
    void update(const uint8_t* src, size_t srcStride, const std::vector<RowSpan>& changed);
    void updateAll(const uint8_t* src, size_t srcStride);

    // Draws the pointer (none: no pointer) over the frame as the source holds
    // it; call after the updates. src as for update.
    void drawPointer(const uint8_t* src, size_t srcStride, const std::optional<PointerImage>& pointer);

    // The frame: width × height pixels, B G R X, stride width × 4.
    uint8_t* frame() { return frame_.data(); }
    const Key& key() const { return key_; }
    size_t stride() const { return size_t(key_.width) * 4; }

    // The JPEG of the frame, coding again only strips whose rows changed.
    std::optional<std::vector<uint8_t>> encode(double quality);

    // The next begin() starts over.
    void forget() { valid_ = false; }

private:
    void mark(RowSpan rows);
    void markAllChanged();
    void scaleRows(const uint8_t* src, size_t srcStride, const std::vector<RowSpan>& rows);
    void restoreUnderPointer();

    Key key_;
    bool valid_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::vector<uint8_t> frame_;
    std::vector<bool> changed_;  // frame rows changed since the last encoding
    // The pointer as last drawn, the destination rows it covers and their
    // pixels without it.
    std::optional<PointerImage> pointer_;
    RowSpan pointerRows_;
    std::vector<uint8_t> under_;
    bool drawn_ = false;  // the frame's pointer rows hold the pointer now
    // Source-sized, but only the rows under the pointer are written: a copy
    // of them with the pointer drawn on, to scale from.
    std::unique_ptr<uint8_t[]> scratch_;
    size_t scratchSize_ = 0;
    StripEncoder encoder_;  // the coded strips of the last encoding
};

}  // namespace platform
