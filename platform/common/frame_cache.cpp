// The kept frame of one display: scaled rows, the pointer drawn over a copy,
// and the rows changed since the last encoding.
#include "platform/common/frame_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/common/image.h"

namespace platform {

std::vector<RowBand> mergeBands(std::vector<RowBand> bands, int rows) {
    for (RowBand& b : bands) {
        b.first = std::clamp(b.first, 0, rows);
        b.last = std::clamp(b.last, 0, rows);
    }
    std::erase_if(bands, [](const RowBand& b) { return b.first >= b.last; });
    std::sort(bands.begin(), bands.end(), [](const RowBand& a, const RowBand& b) { return a.first < b.first; });
    std::vector<RowBand> merged;
    for (const RowBand& b : bands) {
        if (!merged.empty() && b.first <= merged.back().last)
            merged.back().last = std::max(merged.back().last, b.last);
        else
            merged.push_back(b);
    }
    return merged;
}

// Destination row o averages the source span [o·sh/dh, (o+1)·sh/dh).
RowBand destinationRows(int sh, int dh, RowBand source) {
    if (sh <= 0 || dh <= 0 || source.first >= source.last) return {};
    int64_t first = int64_t(source.first) * dh / sh;
    int64_t last = (int64_t(source.last) * dh + sh - 1) / sh;
    return {int(std::clamp<int64_t>(first, 0, dh)), int(std::clamp<int64_t>(last, 0, dh))};
}

RowBand sourceRows(int sh, int dh, RowBand destination) {
    if (sh <= 0 || dh <= 0 || destination.first >= destination.last) return {};
    int64_t first = int64_t(destination.first) * sh / dh;
    int64_t last = (int64_t(destination.last) * sh - 1) / dh + 1;
    // One more: the scaler's weightless padding tap reads the next row.
    return {int(std::clamp<int64_t>(first, 0, sh)), int(std::clamp<int64_t>(last + 1, 0, sh))};
}

namespace {

bool meets(RowBand a, RowBand b) { return a.first < b.last && b.first < a.last; }

}  // namespace

bool FrameCache::begin(const Key& key, std::chrono::steady_clock::time_point now) {
    bool keep = valid_ && key == key_ && now - last_ < kLongGap;
    last_ = now;
    valid_ = true;
    if (keep) return true;
    key_ = key;
    frame_.resize(size_t(key.width) * key.height * 4);
    changed_.assign(size_t(key.height), true);
    pointer_.reset();
    pointerRows_ = {};
    drawn_ = false;
    encoded_ = false;
    return false;
}

void FrameCache::mark(RowBand rows) {
    for (int y = rows.first; y < rows.last; ++y) changed_[size_t(y)] = true;
}

void FrameCache::scaleRows(const uint8_t* src, size_t srcStride, RowBand rows) {
    const Key& k = key_;
    if (k.width == k.sourceWidth && k.height == k.sourceHeight) {
        for (int y = rows.first; y < rows.last; ++y)
            std::memcpy(frame_.data() + size_t(y) * stride(), src + size_t(y) * srcStride, stride());
    } else {
        scaleAreaAverageRows(src, k.sourceWidth, k.sourceHeight, srcStride, frame_.data(), k.width, k.height, stride(),
                             rows.first, rows.last);
    }
    mark(rows);
}

void FrameCache::restoreUnderPointer() {
    if (!drawn_) return;
    size_t bytes = size_t(pointerRows_.last - pointerRows_.first) * stride();
    std::memcpy(frame_.data() + size_t(pointerRows_.first) * stride(), under_.data(), bytes);
    mark(pointerRows_);
    drawn_ = false;
}

void FrameCache::update(const uint8_t* src, size_t srcStride, const std::vector<RowBand>& changed) {
    std::vector<RowBand> rows;
    for (const RowBand& band : changed) rows.push_back(destinationRows(key_.sourceHeight, key_.height, band));
    rows = mergeBands(std::move(rows), key_.height);
    // Rows scaled again lose the pointer: put all its rows back first, so
    // none keeps a stale pointer when it is drawn again.
    for (const RowBand& r : rows)
        if (drawn_ && meets(r, pointerRows_)) restoreUnderPointer();
    if (!rows.empty()) prepareScale(key_.sourceWidth, key_.sourceHeight, key_.width, key_.height);
    for (const RowBand& r : rows) scaleRows(src, srcStride, r);
}

void FrameCache::updateAll(const uint8_t* src, size_t srcStride) {
    if (key_.width != key_.sourceWidth || key_.height != key_.sourceHeight) {
        scaleAreaAverage(src, key_.sourceWidth, key_.sourceHeight, srcStride, frame_.data(), key_.width, key_.height,
                         stride());
        markAllChanged();
    } else {
        scaleRows(src, srcStride, {0, key_.height});
        markAllChanged();
    }
}

void FrameCache::markAllChanged() {
    mark({0, key_.height});
    drawn_ = false;
    pointer_.reset();
}

void FrameCache::drawPointer(const uint8_t* src, size_t srcStride, const std::optional<PointerImage>& pointer) {
    // Drawn already where it still is, over rows that didn't change.
    if (drawn_ && pointer == pointer_) return;
    restoreUnderPointer();
    pointer_ = pointer;
    if (!pointer) return;
    const Key& k = key_;
    RowBand covered{std::max(pointer->y, 0), std::min(pointer->y + pointer->height, k.sourceHeight)};
    if (pointer->x >= k.sourceWidth || pointer->x + pointer->width <= 0) covered = {};
    pointerRows_ = destinationRows(k.sourceHeight, k.height, covered);
    if (pointerRows_.first >= pointerRows_.last) return;

    under_.assign(frame_.data() + size_t(pointerRows_.first) * stride(),
                  frame_.data() + size_t(pointerRows_.last) * stride());
    RowBand read = sourceRows(k.sourceHeight, k.height, pointerRows_);
    size_t rowBytes = size_t(k.sourceWidth) * 4;
    size_t needed = rowBytes * size_t(k.sourceHeight);
    if (scratchSize_ < needed) {
        // Left uninitialised: only the rows under the pointer are ever touched.
        scratch_.reset(new uint8_t[needed]);
        scratchSize_ = needed;
    }
    for (int y = read.first; y < read.last; ++y)
        std::memcpy(scratch_.get() + size_t(y) * rowBytes, src + size_t(y) * srcStride, rowBytes);
    blendPremultiplied(scratch_.get() + size_t(read.first) * rowBytes, k.sourceWidth, read.last - read.first, rowBytes,
                       pointer->argb.data(), pointer->width, pointer->height, pointer->x, pointer->y - read.first);
    prepareScale(k.sourceWidth, k.sourceHeight, k.width, k.height);
    scaleRows(scratch_.get(), rowBytes, pointerRows_);
    drawn_ = true;
}

std::optional<std::vector<uint8_t>> FrameCache::encode(double quality) {
    auto bytes = encodeJpeg(frame_.data(), key_.width, key_.height, stride(), quality);
    if (bytes) std::fill(changed_.begin(), changed_.end(), false);
    encoded_ = bool(bytes);
    quality_ = quality;
    return bytes;
}

}  // namespace platform
