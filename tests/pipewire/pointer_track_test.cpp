// The pointer from a screen cast stream's cursor metadata, as a producer
// lays it out (spa_meta_cursor, then spa_meta_bitmap and its pixels): the
// image in premultiplied ARGB whatever the bitmap's channel order, placed
// by its hotspot, kept while later buffers send only the place, and
// nothing read past the metadata's end.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include "platform/linux/pipewire_stream.h"

namespace {

// One buffer's cursor metadata; an image when pixels are given (2 × 1 here).
std::vector<uint8_t> cursorMeta(uint32_t id, int x, int y, int hotX, int hotY, uint32_t format = 0,
                                std::vector<uint8_t> pixels = {}, int width = 2, int height = 1) {
    std::vector<uint8_t> bytes(sizeof(spa_meta_cursor) + (pixels.empty() ? 0 : sizeof(spa_meta_bitmap) + pixels.size()));
    spa_meta_cursor cursor{};
    cursor.id = id;
    cursor.position = {x, y};
    cursor.hotspot = {hotX, hotY};
    cursor.bitmap_offset = pixels.empty() ? 0 : sizeof(spa_meta_cursor);
    std::memcpy(bytes.data(), &cursor, sizeof cursor);
    if (!pixels.empty()) {
        spa_meta_bitmap bitmap{};
        bitmap.format = format;
        bitmap.size = {uint32_t(width), uint32_t(height)};
        bitmap.stride = width * 4;
        bitmap.offset = sizeof(spa_meta_bitmap);
        std::memcpy(bytes.data() + sizeof cursor, &bitmap, sizeof bitmap);
        std::memcpy(bytes.data() + sizeof cursor + sizeof bitmap, pixels.data(), pixels.size());
    }
    return bytes;
}

TEST(PointerTrack, ImagesInEveryChannelOrderBecomePremultipliedArgb) {
    struct Case {
        const char* name;
        uint32_t format;
        std::vector<uint8_t> pixels;  // two pixels
        std::vector<uint32_t> argb;
    };
    const Case cases[] = {
        {"RGBA", SPA_VIDEO_FORMAT_RGBA, {0x80, 0x10, 0x20, 0x80, 0, 0, 0, 0}, {0x80801020, 0}},
        {"BGRA", SPA_VIDEO_FORMAT_BGRA, {0x20, 0x10, 0x80, 0x80, 0xff, 0xff, 0xff, 0xff}, {0x80801020, 0xffffffff}},
        {"RGBx", SPA_VIDEO_FORMAT_RGBx, {0x80, 0x10, 0x20, 0x00, 1, 2, 3, 0}, {0xff801020, 0xff010203}},
        {"BGRx", SPA_VIDEO_FORMAT_BGRx, {0x20, 0x10, 0x80, 0x00, 3, 2, 1, 0}, {0xff801020, 0xff010203}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lnx::PointerTrack track;
        auto meta = cursorMeta(1, 100, 50, 3, 4, c.format, c.pixels);
        EXPECT_TRUE(track.note(meta.data(), meta.size()));
        const lnx::FramePointer* p = track.current(0, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->argb, c.argb);
        EXPECT_EQ(p->width, 2);
        EXPECT_EQ(p->height, 1);
        // The corner: the hotspot's place less the hotspot.
        EXPECT_EQ(p->x, 97);
        EXPECT_EQ(p->y, 46);
    }
}

TEST(PointerTrack, TheImageIsKeptUntilTheProducerSendsAnotherOrHidesIt) {
    lnx::PointerTrack track;
    auto withImage = cursorMeta(1, 10, 10, 0, 0, SPA_VIDEO_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(track.note(withImage.data(), withImage.size()));
    // Only the place: moved, the image as before; then the same place again.
    auto moved = cursorMeta(1, 30, 40, 0, 0);
    EXPECT_TRUE(track.note(moved.data(), moved.size()));
    EXPECT_FALSE(track.note(moved.data(), moved.size()));
    const lnx::FramePointer* p = track.current(5, 10);  // a crop at 5,10
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->argb, (std::vector<uint32_t>{0x04010203, 0x08050607}));
    EXPECT_EQ(p->x, 25);
    EXPECT_EQ(p->y, 30);
    // Off this output (id 0): none, until it comes back with its old image.
    auto hidden = cursorMeta(0, 0, 0, 0, 0);
    EXPECT_TRUE(track.note(hidden.data(), hidden.size()));
    EXPECT_EQ(track.current(0, 0), nullptr);
    EXPECT_FALSE(track.note(hidden.data(), hidden.size()));
    EXPECT_TRUE(track.note(moved.data(), moved.size()));
    EXPECT_NE(track.current(0, 0), nullptr);
}

TEST(PointerTrack, ImagesItCantReadAreNeverDrawn) {
    struct Case {
        const char* name;
        std::vector<uint8_t> meta;
    };
    auto tooShort = cursorMeta(1, 10, 10, 0, 0, SPA_VIDEO_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8});
    tooShort.resize(tooShort.size() - 1);  // the last pixel's last byte past the end
    auto wide = cursorMeta(1, 10, 10, 0, 0, SPA_VIDEO_FORMAT_RGBA, std::vector<uint8_t>(8), 2, 1);
    reinterpret_cast<spa_meta_bitmap*>(wide.data() + sizeof(spa_meta_cursor))->size.width = 3;  // stride too short
    const Case cases[] = {
        {"pixels past the end", tooShort},
        {"a stride narrower than a row", wide},
        {"a format not 32-bit RGB", cursorMeta(1, 10, 10, 0, 0, SPA_VIDEO_FORMAT_NV12, std::vector<uint8_t>(8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lnx::PointerTrack track;
        auto good = cursorMeta(1, 10, 10, 0, 0, SPA_VIDEO_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8});
        track.note(good.data(), good.size());
        EXPECT_TRUE(track.note(c.meta.data(), c.meta.size()));
        EXPECT_EQ(track.current(0, 0), nullptr);
    }
    // Metadata shorter than a cursor record is no news.
    lnx::PointerTrack track;
    uint8_t stub[4] = {1, 0, 0, 0};
    EXPECT_FALSE(track.note(stub, sizeof stub));
    EXPECT_EQ(track.current(0, 0), nullptr);
}

}  // namespace
