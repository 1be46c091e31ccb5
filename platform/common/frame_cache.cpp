// The kept frame of one display: scaled rows, the pointer drawn over a copy,
// and the rows changed since the last encoding.
#include "platform/common/frame_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/common/image.h"

namespace platform {

// Clamps each span to [0, rows], drops empty ones, sorts by start, then joins a span into the
// previous one when it starts at or before that one's end. With rows 10, {5,8},{0,3},{3,4},{7,12}
// become {0,4},{5,10}.
std::vector<RowSpan> mergeSpans(std::vector<RowSpan> spans, int rows) {
    for (RowSpan& b : spans) {
        b.from = std::clamp(b.from, 0, rows);
        b.to = std::clamp(b.to, 0, rows);
    }
    std::erase_if(spans, [](const RowSpan& b) { return b.from >= b.to; });
    std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.from < b.from; });
    std::vector<RowSpan> merged;
    for (const RowSpan& b : spans) {
        if (!merged.empty() && b.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, b.to);
        else
            merged.push_back(b);
    }
    return merged;
}

// Empty when either height is not positive or the span is empty. With sh 1080, dh 540 and
// destination {10,12}: first is 20, last is (12960−1)/540+1 = 24, and the padding row makes the
// result {20,25}.
RowSpan sourceRows(int sh, int dh, RowSpan destination) {
    if (sh <= 0 || dh <= 0 || destination.from >= destination.to) return {};
    // Destination row o averages the source span [o·sh/dh, (o+1)·sh/dh).
    int64_t first = int64_t(destination.from) * sh / dh;
    int64_t last = (int64_t(destination.to) * sh - 1) / dh + 1;
    // One more: the scaler's weightless padding tap reads the next row.
    return {int(std::clamp<int64_t>(first, 0, sh)), int(std::clamp<int64_t>(last + 1, 0, sh))};
}

namespace {

// Half-open overlap test: spans that only touch, such as {0,4} and {4,8}, don't meet.
bool meets(RowSpan a, RowSpan b) { return a.from < b.to && b.from < a.to; }

}  // namespace

// last_ is updated even when the frame is kept, so the gap is measured from the previous begin. On
// a restart the frame is resized without clearing it, every row counts as changed and the pointer
// state is dropped; the caller must then fill every row, for example with updateAll.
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
    encoder_.forget();
    return false;
}

// No bounds check: rows must lie within [0, key height), the size changed_ was given in begin.
void FrameCache::mark(RowSpan rows) {
    for (int y = rows.from; y < rows.to; ++y) changed_[size_t(y)] = true;
}

// Equal sizes copy rows as they are, so y indexes source and frame alike; otherwise the spans are
// destination rows for the area-average scaler. Either way the rows are marked changed.
void FrameCache::scaleRows(const uint8_t* src, size_t srcStride, const std::vector<RowSpan>& rows) {
    const Key& k = key_;
    if (k.width == k.sourceWidth && k.height == k.sourceHeight) {
        for (const RowSpan& r : rows)
            for (int y = r.from; y < r.to; ++y)
                std::memcpy(frame_.data() + size_t(y) * stride(), src + size_t(y) * srcStride, stride());
    } else {
        std::vector<std::pair<int, int>> ranges;
        for (const RowSpan& r : rows) ranges.emplace_back(r.from, r.to);
        scaleRowsParallel(src, k.sourceWidth, k.sourceHeight, srcStride, frame_.data(), k.width, k.height, stride(),
                          ranges);
    }
    for (const RowSpan& r : rows) mark(r);
}

// under_ holds exactly pointerRows_ as saved by drawPointer, so the copy matches its size; the
// rows are marked because their bytes change.
void FrameCache::restoreUnderPointer() {
    if (!drawn_) return;
    size_t bytes = size_t(pointerRows_.to - pointerRows_.from) * stride();
    std::memcpy(frame_.data() + size_t(pointerRows_.from) * stride(), under_.data(), bytes);
    mark(pointerRows_);
    drawn_ = false;
}

// Each source span becomes the destination rows it touches: with sh 1080 and dh 540, source
// {101,103} gives {50,52}.
void FrameCache::update(const uint8_t* src, size_t srcStride, const std::vector<RowSpan>& changed) {
    std::vector<RowSpan> rows;
    for (const RowSpan& s : changed) rows.push_back(scaledRowsTouching(key_.sourceHeight, key_.height, s.from, s.to));
    rows = mergeSpans(std::move(rows), key_.height);
    // Rows scaled again lose the pointer: put all its rows back first, so
    // none keeps a stale pointer when it is drawn again.
    for (const RowSpan& r : rows)
        if (drawn_ && meets(r, pointerRows_)) restoreUnderPointer();
    // With no rows, nothing is scaled or marked.
    if (!rows.empty()) scaleRows(src, srcStride, rows);
}

// markAllChanged drops the pointer state because the full rescale overwrote the pointer rows;
// restoring under_ later would put back stale pixels.
void FrameCache::updateAll(const uint8_t* src, size_t srcStride) {
    scaleRows(src, srcStride, {{0, key_.height}});
    markAllChanged();
}

void FrameCache::markAllChanged() {
    mark({0, key_.height});
    drawn_ = false;
    pointer_.reset();
}

// The early return relies on update having restored the pointer rows whenever it rescaled them,
// which clears drawn_ and forces a redraw.
void FrameCache::drawPointer(const uint8_t* src, size_t srcStride, const std::optional<PointerImage>& pointer) {
    // Drawn already where it still is, over rows that didn't change.
    if (drawn_ && pointer == pointer_) return;
    restoreUnderPointer();
    pointer_ = pointer;
    if (!pointer) return;
    const Key& k = key_;
    // Source rows under the pointer, clipped to the display: y −5 with height 20 gives {0,15}. A
    // pointer wholly left or right of the display covers none.
    RowSpan covered{std::max(pointer->y, 0), std::min(pointer->y + pointer->height, k.sourceHeight)};
    if (pointer->x >= k.sourceWidth || pointer->x + pointer->width <= 0) covered = {};
    pointerRows_ = covered.from < covered.to ? scaledRowsTouching(k.sourceHeight, k.height, covered.from, covered.to)
                                             : RowSpan{};
    if (pointerRows_.from >= pointerRows_.to) return;

    // The rows hold no pointer here, because restoreUnderPointer already ran.
    under_.assign(frame_.data() + size_t(pointerRows_.from) * stride(),
                  frame_.data() + size_t(pointerRows_.to) * stride());
    // Wider than the pointer's own rows: each destination row averages neighbouring source rows,
    // plus the padding row.
    RowSpan read = sourceRows(k.sourceHeight, k.height, pointerRows_);
    size_t rowBytes = size_t(k.sourceWidth) * 4;
    size_t needed = rowBytes * size_t(k.sourceHeight);
    if (scratchSize_ < needed) {
        // Left uninitialised: only the rows under the pointer are ever touched.
        scratch_.reset(new uint8_t[needed]);
        scratchSize_ = needed;
    }
    // Rows are copied at their own offsets so the scratch buffer can be scaled as a full
    // source-sized image.
    for (int y = read.from; y < read.to; ++y)
        std::memcpy(scratch_.get() + size_t(y) * rowBytes, src + size_t(y) * srcStride, rowBytes);
    // The sub-image starts at read.from, so the pointer's y is made relative to it.
    blendPremultiplied(scratch_.get() + size_t(read.from) * rowBytes, k.sourceWidth, read.to - read.from, rowBytes,
                       pointer->argb.data(), pointer->width, pointer->height, pointer->x, pointer->y - read.from);
    // This scaleRows call also marks pointerRows_ as changed.
    scaleRows(scratch_.get(), rowBytes, {pointerRows_});
    drawn_ = true;
}

// A strip is dirty when any of its rows changed; with 16 rows a strip, a change to row 37 dirties
// strip 2.
std::optional<std::vector<uint8_t>> FrameCache::encode(double quality) {
    int rows = stripRows(key_.width, key_.height);
    std::vector<bool> dirty(size_t(stripCount(key_.height, rows)), false);
    for (int y = 0; y < key_.height; ++y)
        if (changed_[size_t(y)]) dirty[size_t(y / rows)] = true;
    auto bytes = encoder_.encode(frame_.data(), key_.width, key_.height, stride(), quality, &dirty);
    // A failed encoding keeps nothing: every row counts as changed then.
    if (bytes) std::fill(changed_.begin(), changed_.end(), false);
    return bytes;
}

}  // namespace platform
