// The capture's image pieces: the area-average scaler against a plain exact
// reference, pointer blending, Base64.
#include <gtest/gtest.h>

#include <random>

#include "capture/base64.h"
#include "platform/common/image.h"
#include "support/area_average.h"

namespace {

// Screen-like content: a flat background, one-pixel strokes as in small
// text, hard edges, and a patch of noise.
std::vector<uint8_t> screenLike(int w, int h) {
    // Four bytes per pixel, rows packed with no padding.
    std::vector<uint8_t> p(size_t(w) * h * 4);
    // A fixed seed makes the noise, and with it every expected result, the same on each run.
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* d = &p[(size_t(y) * w + x) * 4];
            uint8_t v = 240;
            if (y % 9 == 3 && x % 13 < 8) v = 20;           // horizontal strokes
            if (x % 11 == 5 && y % 17 < 12) v = 30;          // vertical strokes
            // Noise appears only in the lower-right quarter, leaving the flat background and the
            // strokes elsewhere.
            if (x > w / 2 && y > h / 2) v = uint8_t(random());  // noise
            d[0] = v;
            // The second and third bytes carry horizontal and vertical gradients, so each position
            // has its own value there.
            d[1] = uint8_t(x * 255 / w);
            d[2] = uint8_t(y * 255 / h);
            d[3] = 0xFF;
        }
    return p;
}

TEST(CaptureImage, ScalerMatchesTheExactAreaAverage) {
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{2560, 1440, 1568, 882}, {1920, 1080, 1000, 562}, {2880, 1800, 1567, 979},
                 {7, 5, 3, 2},            {1000, 3, 1, 1},          {33, 33, 33, 33},
                 {5, 1, 2, 1},            {7680, 300, 100, 3}};
    for (const auto& c : cases) {
        auto src = screenLike(c.sw, c.sh);
        std::vector<uint8_t> got(size_t(c.dw) * c.dh * 4);
        platform::scaleAreaAverage(src.data(), c.sw, c.sh, size_t(c.sw) * 4, got.data(), c.dw, c.dh,
                                   size_t(c.dw) * 4);
        auto want = testing_support::exactAreaAverage(src, c.sw, c.sh, 4, c.dw, c.dh);
        size_t off = 0;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The fourth byte is skipped; the other tests treat it as undefined in the output.
            if (i % 4 == 3) continue;
            int d = std::abs(int(got[i]) - int(want[i]));
            worst = std::max(worst, d);
            off += d != 0;
        }
        std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + "→" + std::to_string(c.dw) + "x" +
                           std::to_string(c.dh);
        EXPECT_LE(worst, 1) << what;
        // At most one byte in a hundred may differ, each by no more than 1. For 2560×1440 to
        // 1568×882, got holds 5,531,904 bytes, so up to 55,319 may be off.
        EXPECT_LE(off, got.size() / 100) << what;
    }
}

TEST(CaptureImage, ScalerPathsGiveTheSameBytes) {
    // Widths and heights that leave tails after every vector step, ratios
    // from none to many taps, and a padded stride.
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{2560, 1440, 1568, 882}, {37, 29, 23, 17}, {33, 7, 33, 7},  {1001, 13, 999, 5},
                 {9, 9, 5, 3},            {517, 3, 7, 1},   {70, 5, 13, 4}, {1, 1, 1, 1}};
    // scaleAreaAverage takes no path, so limitScaler sets the one it uses and returns what the
    // processor grants. Asking for avx2 therefore gives the widest available path.
    const platform::ScalerPath widest = platform::limitScaler(platform::ScalerPath::avx2);
    for (const auto& c : cases) {
        const size_t stride = size_t(c.sw) * 4 + 20;
        std::vector<uint8_t> src(stride * c.sh);
        // Seeded from the case's sizes, so each case gets its own repeatable bytes, padding
        // included.
        std::mt19937 random(c.sw * 31 + c.dw);
        for (auto& b : src) b = uint8_t(random());
        std::vector<uint8_t> want;
        // Every path this processor supports must give the same bytes as the first one run, the
        // portable path.
        for (auto path : {platform::ScalerPath::portable, platform::ScalerPath::sse2, platform::ScalerPath::avx2}) {
            if (platform::limitScaler(path) != path) continue;  // not on this processor
            std::vector<uint8_t> got(size_t(c.dw) * c.dh * 4, 0);
            platform::scaleAreaAverage(src.data(), c.sw, c.sh, stride, got.data(), c.dw, c.dh, size_t(c.dw) * 4);
            for (size_t i = 3; i < got.size(); i += 4) got[i] = 0;  // the undefined fourth byte
            if (want.empty())
                want = got;
            else
                EXPECT_EQ(got, want) << "path " << int(path) << " " << c.sw << "x" << c.sh << "→" << c.dw << "x"
                                     << c.dh;
        }
    }
    // Sets the path back to the widest the processor allows, for the tests that follow.
    platform::limitScaler(widest);
}

TEST(CaptureImage, RowsScaledFromTheFirstSourceRowsReadNoFurther) {
    // The rows scaledRowsWithin promises from the first n source rows come
    // out the same with every later source row spoiled, and the rest after
    // the source is complete make up the whole image.
    const struct {
        int sw, sh, dw, dh, n;
    } cases[] = {{2560, 1440, 1568, 882, 900}, {1601, 903, 777, 438, 564}, {40, 33, 13, 9, 1},
                 {40, 33, 13, 9, 32},          {40, 33, 40, 33, 17},        {9, 5, 4, 2, 5}};
    for (const auto& c : cases) {
        std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + "→" + std::to_string(c.dw) + "x" +
                           std::to_string(c.dh) + " after " + std::to_string(c.n);
        auto src = screenLike(c.sw, c.sh);
        const size_t stride = size_t(c.dw) * 4;
        std::vector<uint8_t> whole(stride * c.dh);
        platform::scaleAreaAverage(src.data(), c.sw, c.sh, size_t(c.sw) * 4, whole.data(), c.dw, c.dh, stride);

        // Sets up for these sizes before asking how many output rows are ready.
        platform::prepareScale(c.sw, c.sh, c.dw, c.dh);
        int ready = platform::scaledRowsWithin(c.sh, c.dh, c.n);
        // Example: for 2560×1440 to 1568×882 after 900 rows, 900 × 882 / 1440 is 551 in integer
        // division, so at least 549 rows must be ready. All 882 must be ready once n equals the
        // source height.
        EXPECT_GE(ready, c.n == c.sh ? c.dh : c.n * c.dh / c.sh - 2) << what;
        auto partial = src;
        // Every source row from n onward becomes 0xFF, so an output row that read past n would
        // differ from the whole image.
        std::fill(partial.begin() + size_t(c.n) * c.sw * 4, partial.end(), uint8_t(0xFF));
        std::vector<uint8_t> parts(whole.size(), 0);
        // The first pass writes rows 0 up to ready from the spoiled source. The second writes the
        // rest from the complete source into the same buffer.
        platform::scaleAreaAverageRows(partial.data(), c.sw, c.sh, size_t(c.sw) * 4, parts.data(), c.dw, c.dh,
                                       stride, 0, ready);
        platform::scaleAreaAverageRows(src.data(), c.sw, c.sh, size_t(c.sw) * 4, parts.data(), c.dw, c.dh, stride,
                                       ready, c.dh);
        for (size_t i = 3; i < whole.size(); i += 4) whole[i] = parts[i] = 0;  // the undefined fourth byte
        EXPECT_TRUE(parts == whole) << what;
    }
}

// Six by four pixels of 10, each row followed by 12 padding bytes of 0xFF, scaled to three by two.
// Any colour byte other than 10 means padding was read.
TEST(CaptureImage, ScalerReadsRowsThroughTheStride) {
    // Padding bytes at each row's end must not leak into the image.
    const int sw = 6, sh = 4, stride = sw * 4 + 12;
    std::vector<uint8_t> src(size_t(stride) * sh, 0xFF);
    for (int y = 0; y < sh; ++y) std::fill_n(&src[size_t(y) * stride], sw * 4, uint8_t(10));
    std::vector<uint8_t> dst(3 * 2 * 4);
    platform::scaleAreaAverage(src.data(), sw, sh, stride, dst.data(), 3, 2, 12);
    for (size_t i = 0; i < dst.size(); ++i) {
        if (i % 4 != 3) {
            EXPECT_EQ(dst[i], 10) << i;
        }
    }
}

TEST(CaptureImage, PointerBlendsByItsPremultipliedAlphaAndIsClipped) {
    // 2×2 pointer: opaque red, half-transparent white, transparent, opaque black.
    const uint32_t pointer[] = {0xFFFF0000, 0x80808080, 0x00000000, 0xFF000000};
    const struct {
        int x, y;
    } places[] = {{1, 1}, {-1, -1}, {3, 3}, {-5, 0}};
    for (auto at : places) {
        std::vector<uint8_t> dst(4 * 4 * 4, 100);
        platform::blendPremultiplied(dst.data(), 4, 4, 16, pointer, 2, 2, at.x, at.y);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* d = &dst[(size_t(y) * 4 + x) * 4];
                int px = x - at.x, py = y - at.y;
                bool inside = px >= 0 && px < 2 && py >= 0 && py < 2;
                // Pixels outside the pointer use entry 2, the transparent one, since both leave
                // the background of 100.
                int which = inside ? py * 2 + px : 2;
                // Opaque red shows in the third byte, so the destination is in blue, green, red
                // order. Half-transparent white gives 128 + 100 × 127 / 255, about 177.8, hence
                // 178.
                const int want[4][3] = {{0, 0, 255}, {178, 178, 178}, {100, 100, 100}, {0, 0, 0}};
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(d[c], want[which][c], 1) << at.x << "," << at.y << " pixel " << x << "," << y;
            }
    }
}

TEST(CaptureImage, Base64IsTheStandardAlphabetPaddedWithoutBreaks) {
    const struct {
        std::string in, out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},   {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                 {"\xFB\xFF\xBF", "+/+/"}};
    // The last case's expected +/+/ covers the two characters beyond letters and digits.
    for (const auto& c : cases)
        EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.in;
    // 1000 bytes encode to 1336 characters, far longer than a 76-character line, and must contain
    // no line break.
    std::string long_(1000, 'a');
    EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>(long_.data()), long_.size()).find('\n'), std::string::npos);
}

TEST(CaptureImage, EncoderClampsTheFactorAndRefusesNothingValid) {
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 % 251);
    size_t sizes[3];
    int i = 0;
    // The factors below 0 and above 1 must still give a JPEG, starting with the FF D8
    // start-of-image marker.
    for (double factor : {-1.0, 0.5, 7.0}) {
        auto bytes = platform::encodeJpeg(pixels.data(), 16, 8, 64, factor);
        ASSERT_TRUE(bytes) << factor;
        ASSERT_GE(bytes->size(), 4u);
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
        sizes[i++] = bytes->size();
    }
    // Clamped: -1 acts as the lowest quality, 7 as the highest.
    EXPECT_EQ(sizes[0], platform::encodeJpeg(pixels.data(), 16, 8, 64, 0.0)->size());
    EXPECT_EQ(sizes[2], platform::encodeJpeg(pixels.data(), 16, 8, 64, 1.0)->size());
    EXPECT_LT(sizes[0], sizes[2]);
}

}  // namespace
