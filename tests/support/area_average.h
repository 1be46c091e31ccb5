// The reference for the screenshot scaler: an exact area average in double
// precision, written plainly, each output rounded to the nearest level.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testing_support {

// src: sw × sh pixels of `channels` bytes each, tightly packed; the result dw × dh
// likewise.
inline std::vector<uint8_t> exactAreaAverage(const std::vector<uint8_t>& src, int sw, int sh, int channels,
                                             int dw, int dh) {
    std::vector<uint8_t> dst(size_t(dw) * dh * channels);
    double fx = double(sw) / dw, fy = double(sh) / dh;
    std::vector<double> sum(channels);
    for (int oy = 0; oy < dh; ++oy) {
        double y0 = oy * fy, y1 = (oy + 1) * fy;
        for (int ox = 0; ox < dw; ++ox) {
            double x0 = ox * fx, x1 = (ox + 1) * fx;
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int y = int(y0); y < std::min(sh, int(std::ceil(y1))); ++y) {
                double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
                for (int x = int(x0); x < std::min(sw, int(std::ceil(x1))); ++x) {
                    double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
                    const uint8_t* p = src.data() + (size_t(y) * sw + x) * channels;
                    for (int c = 0; c < channels; ++c) sum[c] += w * p[c];
                }
            }
            for (int c = 0; c < channels; ++c)
                dst[(size_t(oy) * dw + ox) * channels + c] = uint8_t(std::floor(sum[c] / (fx * fy) + 0.5));
        }
    }
    return dst;
}

}  // namespace testing_support
