// One baseline JPEG made of horizontal strips that are coded independently
// (each starts with its DC predictors reset) and joined in order with restart
// markers, so any decoder reads them as one image. A strip's height is a
// multiple of the 4:2:0 MCU (16 rows); the restart interval is the MCUs of one
// strip. Coding strips on several threads, and coding again only the strips
// that changed, both give the bytes one encoder would give with that interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Rows of one strip for an image of this size: a multiple of 16.
int stripRows(int width, int height);
inline int stripCount(int height, int rows) { return (height + rows - 1) / rows; }

// Keeps the coded strips of the last image it encoded. One caller at a time.
class StripEncoder {
public:
    StripEncoder();
    ~StripEncoder();
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // Codes again only the strips marked in `dirty` (one flag per strip; null:
    // all), on the workers, and joins every strip into one JPEG file. Every
    // strip is coded again when the size, the quality or the strip height
    // differs from the last call, or after forget(). Pixels are B, G, R, X;
    // the factor 0 … 1 maps to quality as encodeJpeg does. None on failure
    // (then nothing is kept).
    std::optional<std::vector<uint8_t>> encode(const uint8_t* pixels, int width, int height, size_t stride,
                                               double factor, const std::vector<bool>* dirty = nullptr);
    void forget();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The libjpeg quality 1 … 100 for a factor 0 … 1 (clamped; NaN counts as 0).
int jpegQuality(double factor);

}  // namespace platform
