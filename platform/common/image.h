// Image pieces every backend's capture shares: the area-average scaler, the
// size check and the JPEG encoder. Pixels are 32-bit B, G, R, X in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Every JPEG side must lie in 1 … 65500 (libjpeg's limit).
constexpr int64_t kMaxImageSide = 65500;

// Why a capture of this size can't be made, or none when it can.
std::optional<NSError> imageSizeError(int64_t width, int64_t height);

// Scales src (sw × sh) to dst (dw × dh, each no larger than the source) by an
// exact area average: every source pixel counts with the area it shares with
// the destination pixel. The fourth byte of each pixel is left undefined.
// Strides are in bytes.
void scaleAreaAverage(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                      size_t dstStride);

// For callers that scale while the source is still arriving: prepareScale
// sets the scaler up for one size (call it before scaleAreaAverageRows runs
// on several threads; the tables are shared); scaledRowsWithin tells how many
// leading destination rows read only the first `rows` source rows; and
// scaleAreaAverageRows makes destination rows from … to on the calling
// thread, the same bytes scaleAreaAverage gives.
constexpr int64_t kLargeImage = int64_t(1) << 20;  // source pixels worth a second core
void prepareScale(int sw, int sh, int dw, int dh);
int scaledRowsWithin(int sh, int dh, int rows);
void scaleAreaAverageRows(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                          size_t dstStride, int from, int to);

// Destination rows [from, to).
struct RowSpan {
    int from = 0, to = 0;
};

// The destination rows that read any source row in [y0, y1) when sh source
// rows scale to dh (empty when none do): where damaged source rows land.
RowSpan scaledRowsTouching(int sh, int dh, int y0, int y1);

// Makes the destination rows of each range [first, second), the ranges
// (which must not overlap) spread over the workers; prepareScale runs once
// first, its tables shared. The same bytes scaleAreaAverage gives for those
// rows; other rows are left as they are.
void scaleRowsParallel(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                       size_t dstStride, const std::vector<std::pair<int, int>>& destRowRanges);

// The scaler's code paths, narrowest first; all give the same integers. The
// widest the processor has is used unless limited to a narrower one (tests
// and the benchmark compare them). Returns the path now in use.
enum class ScalerPath { portable, sse2, avx2 };
ScalerPath limitScaler(ScalerPath widest);

// Blends a premultiplied ARGB image (one 32-bit value a pixel, as XFixes and
// Cairo give it) onto the destination with its top-left at (x, y), clipped.
void blendPremultiplied(uint8_t* dst, int dw, int dh, size_t dstStride, const uint32_t* argb, int w, int h,
                        int x, int y);

// A JPEG file of the pixels: 4:2:0, accurate DCT. The factor 0 … 1 maps to
// libjpeg quality 1 … 100; values outside are clamped. None on failure.
std::optional<std::vector<uint8_t>> encodeJpeg(const uint8_t* pixels, int width, int height, size_t stride,
                                               double factor);

}  // namespace platform
