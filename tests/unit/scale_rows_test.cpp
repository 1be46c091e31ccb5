// Scaling chosen destination rows on the workers, and which destination rows
// a change in the source reaches.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "platform/common/image.h"

namespace {

// Seeded random bytes, fourth bytes included, so each case is reproducible.
std::vector<uint8_t> noise(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
}

// Compares colour channels only: the fourth byte is undefined.
bool sameRow(const uint8_t* a, const uint8_t* b, int width) {
    for (int x = 0; x < width * 4; ++x)
        if (x % 4 != 3 && a[x] != b[x]) return false;
    return true;
}

TEST(ScaleRows, ParallelRangesEqualTheWholeScaleAndLeaveOtherRows) {
    const struct {
        int sw, sh, dw, dh;
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {2560, 1440, 1568, 882, {{0, 882}}},
        {2560, 1440, 1568, 882, {{64, 128}, {832, 882}}},
        {1920, 1080, 1000, 563, {{0, 1}, {562, 563}, {100, 300}}},
        {300, 200, 300, 200, {{10, 20}}},
        {7, 5, 3, 2, {{0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "×" + std::to_string(c.sh) + " → " + std::to_string(c.dh) + " rows");
        auto src = noise(size_t(c.sw) * c.sh * 4, unsigned(c.sw));
        size_t stride = size_t(c.dw) * 4;
        // got starts filled with 0xA5, so any row written outside the requested ranges shows up.
        std::vector<uint8_t> whole(stride * c.dh), got(stride * c.dh, 0xA5);
        // The single call over rows 0 to dh is the reference the parallel result must match.
        platform::scaleAreaAverageRows(src.data(), c.sw, c.sh, size_t(c.sw) * 4, whole.data(), c.dw, c.dh, stride, 0,
                                       c.dh);
        // Ranges are half-open and may be scattered and uneven, as in the second and third cases.
        platform::scaleRowsParallel(src.data(), c.sw, c.sh, size_t(c.sw) * 4, got.data(), c.dw, c.dh, stride,
                                    c.ranges);
        std::vector<bool> wanted(size_t(c.dh), false);
        for (auto [from, to] : c.ranges)
            for (int y = from; y < to; ++y) wanted[size_t(y)] = true;
        for (int y = 0; y < c.dh; ++y) {
            const uint8_t* row = got.data() + size_t(y) * stride;
            // Rows inside a range must match the reference in colour; every other row must still
            // be 0xA5 in all bytes, the fourth included.
            if (wanted[size_t(y)])
                EXPECT_TRUE(sameRow(row, whole.data() + size_t(y) * stride, c.dw)) << "row " << y;
            else
                EXPECT_EQ(std::vector<uint8_t>(row, row + stride), std::vector<uint8_t>(stride, 0xA5)) << "row " << y;
        }
    }
}

TEST(ScaleRows, RowsTouchingHoldEveryRowASourceChangeReaches) {
    // Each source row changed alone: the destination rows that change lie in
    // the span, and the span is no wider than the rows that overlap it.
    const struct {
        int sh, dh;
    } cases[] = {{1, 1}, {10, 10}, {10, 3}, {1440, 882}, {1080, 563}, {37, 36}, {5, 1}};
    for (auto [sh, dh] : cases) {
        const int w = 4;
        // Width 4 keeps each scale cheap; the seed differs between cases.
        auto src = noise(size_t(w) * sh * 4, unsigned(sh * 31 + dh));
        std::vector<uint8_t> base(size_t(w) * dh * 4), changed(base.size());
        platform::scaleAreaAverage(src.data(), w, sh, w * 4, base.data(), w, dh, w * 4);
        // Steps by sh / 40, so tall sources test about 40 rows; below 80 rows the step is 1 and
        // every row is tested.
        for (int j = 0; j < sh; j += std::max(1, sh / 40)) {
            auto edited = src;
            // XOR with 0x80 changes every byte of the row, so its contribution to the average
            // surely changes.
            for (int x = 0; x < w * 4; ++x) edited[size_t(j) * w * 4 + x] ^= 0x80;
            platform::scaleAreaAverage(edited.data(), w, sh, w * 4, changed.data(), w, dh, w * 4);
            // The half-open source range [j, j+1) maps to a half-open span of destination rows.
            platform::RowSpan span = platform::scaledRowsTouching(sh, dh, j, j + 1);
            for (int y = 0; y < dh; ++y) {
                bool same = sameRow(base.data() + size_t(y) * w * 4, changed.data() + size_t(y) * w * 4, w);
                EXPECT_TRUE(same || (y >= span.from && y < span.to)) << sh << "→" << dh << " source " << j << " row " << y;
            }
            // At most ceil(dh / sh) + 1 rows: for 10 → 3 that is 1 + 1 = 2, and for 1440 → 882
            // also 2.
            EXPECT_LE(span.to - span.from, (dh + sh - 1) / sh + 1) << sh << "→" << dh << " source " << j;
            EXPECT_LT(span.from, span.to) << sh << "→" << dh << " source " << j;
        }
        // The whole source reaches every destination row, and the empty range 3 to 3 reaches none,
        // even where sh is below 3.
        platform::RowSpan all = platform::scaledRowsTouching(sh, dh, 0, sh), none = platform::scaledRowsTouching(sh, dh, 3, 3);
        EXPECT_EQ(all.from, 0);
        EXPECT_EQ(all.to, dh);
        EXPECT_EQ(none.to - none.from, 0);
    }
}

}  // namespace
