// The kept frame against a frame made from nothing: after any sequence of
// changes and pointer moves, the same bytes and the same JPEG.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/common/frame_cache.h"

namespace {

using platform::FrameCache;
using platform::PointerImage;
using platform::RowSpan;

// A source of w × h B G R X pixels with a pattern that differs on every row.
struct Source {
    int width, height;
    std::vector<uint8_t> pixels;
    Source(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4 / size_t(w) * 13);
    }
    void paint(int x, int y, int w, int h, uint8_t value) {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                for (int c = 0; c < 3; ++c) pixels[(size_t(row) * width + col) * 4 + c] = value;
    }
    size_t stride() const { return size_t(width) * 4; }
};

PointerImage arrow(int x, int y) {
    PointerImage p{std::vector<uint32_t>(size_t(12) * 18, 0xff102030), 12, 18, x, y};
    for (int i = 0; i < 12; ++i) p.argb[size_t(i)] = 0x80404040;  // a half-covering top row
    return p;
}

// The whole pipeline: the pointer drawn on a copy of the source, all of it
// scaled.
std::vector<uint8_t> fresh(const Source& s, const FrameCache::Key& key, const std::optional<PointerImage>& pointer) {
    std::vector<uint8_t> drawn = s.pixels;
    if (pointer)
        platform::blendPremultiplied(drawn.data(), s.width, s.height, s.stride(), pointer->argb.data(), pointer->width,
                                     pointer->height, pointer->x, pointer->y);
    std::vector<uint8_t> frame(size_t(key.width) * key.height * 4);
    platform::scaleAreaAverage(drawn.data(), s.width, s.height, s.stride(), frame.data(), key.width, key.height,
                               size_t(key.width) * 4);
    return frame;
}

TEST(FrameCache, ChangesAndPointerMovesGiveTheFrameAFreshCaptureGives) {
    // A change is a painted rectangle (rows y … y + h) and where the pointer
    // then is (none: no pointer).
    struct Step {
        const char* name;
        int x, y, w, h;
        std::optional<std::pair<int, int>> pointer;
    };
    const Step steps[] = {
        {"first row", 10, 0, 5, 1, std::pair{200, 100}},
        {"last row", 10, 299, 5, 1, std::pair{200, 100}},
        {"one row mid-image", 300, 151, 1, 1, std::pair{200, 100}},
        {"under the pointer", 198, 98, 6, 6, std::pair{200, 100}},
        {"nothing, the pointer moved", 0, 0, 0, 0, std::pair{50, 250}},
        {"the pointer half off the bottom", 0, 0, 0, 0, std::pair{390, 290}},
        {"a change where it was", 45, 245, 20, 20, std::pair{390, 290}},
        {"the pointer gone", 0, 0, 0, 0, std::nullopt},
        {"the pointer back over a change", 100, 120, 30, 40, std::pair{110, 130}},
        {"above the image", 0, 0, 0, 0, std::pair{10, -30}},
    };
    for (auto [w, h] : {std::pair{400, 300}, std::pair{250, 187}}) {
        Source s(400, 300);
        const FrameCache::Key key{7, 400, 300, w, h};
        FrameCache kept;
        kept.begin(key);
        kept.updateAll(s.pixels.data(), s.stride());
        kept.drawPointer(s.pixels.data(), s.stride(), arrow(200, 100));
        ASSERT_TRUE(kept.encode(0.8));
        for (const Step& step : steps) {
            s.paint(step.x, step.y, step.w, step.h, uint8_t(step.y * 3 + 1));
            std::optional<PointerImage> pointer;
            if (step.pointer) pointer = arrow(step.pointer->first, step.pointer->second);
            ASSERT_TRUE(kept.begin(key)) << step.name;
            kept.update(s.pixels.data(), s.stride(), {{step.y, step.y + step.h}});
            kept.drawPointer(s.pixels.data(), s.stride(), pointer);
            std::vector<uint8_t> frame(kept.frame(), kept.frame() + kept.stride() * size_t(h));
            // The fourth byte of each pixel is undefined.
            auto expected = fresh(s, key, pointer);
            for (size_t i = 3; i < frame.size(); i += 4) frame[i] = expected[i] = 0;
            EXPECT_TRUE(frame == expected) << step.name << " at " << w << " × " << h;

            FrameCache made;
            made.begin(key);
            made.updateAll(s.pixels.data(), s.stride());
            made.drawPointer(s.pixels.data(), s.stride(), pointer);
            EXPECT_TRUE(kept.encode(0.8) == made.encode(0.8)) << step.name << " at " << w << " × " << h;
        }
    }
}

TEST(FrameCache, StartsOverWhenTheKeyChangesOrAfterForgetOrALongGap) {
    FrameCache cache;
    const FrameCache::Key key{1, 64, 48, 32, 24};
    auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache.begin(key, now));
    EXPECT_TRUE(cache.begin(key, now + std::chrono::seconds(1)));
    const FrameCache::Key others[] = {{2, 64, 48, 32, 24}, {1, 64, 50, 32, 24}, {1, 64, 48, 30, 24}};
    for (const auto& other : others) {
        EXPECT_FALSE(cache.begin(other, now));
        EXPECT_FALSE(cache.begin(key, now));
        EXPECT_TRUE(cache.begin(key, now));
    }
    cache.forget();
    EXPECT_FALSE(cache.begin(key, now));
    EXPECT_FALSE(cache.begin(key, now + FrameCache::kLongGap));
}

}  // namespace
