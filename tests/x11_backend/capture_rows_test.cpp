// A large scaled capture reads the screen in two parts and scales the first
// while the second is read: its image must be exactly the whole screen
// scaled, with the pointer drawn across the seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include "platform/common/image.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_backend.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

Display* connect(const XServer& x) {
    setenv("DISPLAY", x.display().c_str(), 1);
    platform::connect(x11::choice().connect());
    return x11::display();
}

TEST(X11CaptureRows, ScalingWhileReadingGivesTheWholeScreenScaled) {
    const int width = 1601, height = 903;  // more than 2^20 pixels, odd sides
    XServer x({.width = width, .height = height});
    ASSERT_TRUE(x.ok());
    Display* dpy = connect(x);
    ASSERT_TRUE(dpy);
    Window root = DefaultRootWindow(dpy);

    // Noise with one-pixel strokes on the root window: a row read into the
    // wrong place or a part scaled twice shows at once.
    std::vector<uint32_t> content(size_t(width) * height);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x_ = 0; x_ < width; ++x_)
            content[size_t(y) * width + x_] = (y % 7 == 2 || x_ % 11 == 4) ? 0x101010 : (random() & 0xFFFFFF);
    XImage* put = XCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(content.data()),
                               width, height, 32, 0);
    ASSERT_TRUE(put);
    XPutImage(dpy, root, DefaultGC(dpy, 0), put, 0, 0, 0, 0, width, height);
    put->data = nullptr;
    XDestroyImage(put);
    XSync(dpy, False);
    // The pointer over the seam between the two parts (5/8 of the height).
    x.run("xdotool mousemove 800 560");

    // The witness: the whole screen by plain XGetImage (the server leaves its
    // pointer out), the pointer blended in as XFixes gives it.
    XImage* whole = XGetImage(dpy, root, 0, 0, width, height, AllPlanes, ZPixmap);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->bits_per_pixel, 32);
    std::vector<uint8_t> screen(reinterpret_cast<uint8_t*>(whole->data),
                                reinterpret_cast<uint8_t*>(whole->data) + size_t(whole->bytes_per_line) * height);
    size_t stride = size_t(whole->bytes_per_line);
    XDestroyImage(whole);
    std::vector<uint8_t> withPointer = screen;
    XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
    ASSERT_TRUE(cursor);
    std::vector<uint32_t> argb(size_t(cursor->width) * cursor->height);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint32_t(cursor->pixels[i]);
    platform::blendPremultiplied(withPointer.data(), width, height, stride, argb.data(), cursor->width,
                                 cursor->height, cursor->x - cursor->xhot, cursor->y - cursor->yhot);
    XFree(cursor);

    auto content_ = platform::getShareableContent(false, true);
    ASSERT_TRUE(content_.content && !content_.content->displays.empty());
    platform::SCContentFilter filter{content_.content->displays[0], {}};
    const struct {
        int width, height;
        bool pointer;
    } cases[] = {{1000, 564, true}, {1000, 564, false}, {777, 438, true}, {1600, 902, true}};
    for (const auto& c : cases) {
        platform::SCStreamConfiguration config;
        config.width = c.width;
        config.height = c.height;
        config.showsCursor = c.pointer;
        auto shot = platform::captureImage(filter, config);
        ASSERT_TRUE(shot.image) << (shot.error ? shot.error->localizedDescription : "");
        auto got = platform::jpeg(*shot.image, 1.0);

        std::vector<uint8_t> scaled(size_t(c.width) * c.height * 4);
        platform::scaleAreaAverage(c.pointer ? withPointer.data() : screen.data(), width, height, stride,
                                   scaled.data(), c.width, c.height, size_t(c.width) * 4);
        auto want = platform::encodeJpeg(scaled.data(), c.width, c.height, size_t(c.width) * 4, 1.0);
        ASSERT_TRUE(got && want);
        EXPECT_TRUE(*got == *want) << c.width << "x" << c.height << (c.pointer ? " with" : " without")
                                   << " the pointer";
    }
}

}  // namespace
