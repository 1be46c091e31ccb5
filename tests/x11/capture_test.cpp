// Screenshots on private X servers with known content, checked against
// independent witnesses: ImageMagick's import for the screen, ImageMagick for decoding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <functional>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include "support/area_average.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

// An RGB image, rows top to bottom.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> data;
    const uint8_t* at(int x, int y) const { return data.data() + (size_t(y) * width + x) * 3; }
    Rgb crop(int x, int y, int w, int h) const {
        Rgb out{w, h, {}};
        for (int row = 0; row < h; ++row) out.data.insert(out.data.end(), at(x, y + row), at(x + w, y + row));
        return out;
    }
};

Rgb raw(const std::string& bytes, int width, int height) {
    Rgb image{width, height, std::vector<uint8_t>(bytes.begin(), bytes.end())};
    EXPECT_EQ(image.data.size(), size_t(width) * height * 3);
    image.data.resize(size_t(width) * height * 3);
    return image;
}

// The reply's JPEG, decoded by ImageMagick; its size is the file's own.
Rgb decode(const Json& reply, const TempDir& dir) {
    std::string file = dir.file("shot.b64", reply.value("jpeg", ""));
    std::string size = run("base64 -d < " + file + " | identify -format '%w %h' jpg:-");
    int w = 0, h = 0;
    std::sscanf(size.c_str(), "%d %d", &w, &h);
    return raw(run("base64 -d < " + file + " | convert jpg:- -depth 8 rgb:-"), w, h);
}

// The whole root window as ImageMagick's import reads it (no pointer).
Rgb screen(const XServer& x, int width, int height) {
    return raw(x.run("import -silent -window root -depth 8 rgb:-"), width, height);
}

// One pixel of the root window as import reads it.
std::array<int, 3> pixel(const XServer& x, int rootX, int rootY) {
    std::string rgb = x.run("import -silent -window root -crop 1x1+" + std::to_string(rootX) + "+" +
                                std::to_string(rootY) + " -depth 8 rgb:-",
                            false);
    if (rgb.size() != 3) return {-1, -1, -1};
    return {uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])};
}

bool yellow(const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] < 80; }

double psnr(const Rgb& a, const Rgb& b) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::pow(double(a.data[i]) - b.data[i], 2);
    double mse = sum / a.data.size();
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A picture with text, hard edges, a gradient and colour: swapped channels,
// shifted rows or a wrong region show at once.
std::string testImage(const TempDir& dir, const std::string& name, const std::string& background) {
    std::string path = dir.path() + "/" + name + ".png";
    run("convert -size 400x300 " + background +
        " -fill yellow -draw 'circle 200,150 200,60' -fill black -font DejaVu-Sans -pointsize 11"
        " -annotate +10+20 'The quick brown fox 0123456789' -fill green -draw 'rectangle 300,200 390,290'"
        " -stroke black -draw 'line 0,250 399,250' PNG24:" + path);
    return path;
}

// Shows an image in its own window (ImageMagick's display) and waits for it.
Child& show(XServer& x, const std::string& image, const std::string& title, int rootX, int rootY) {
    Child& child = x.spawn("exec display -title " + title + " -geometry +" + std::to_string(rootX) + "+" +
                           std::to_string(rootY) + " " + image);
    EXPECT_NE(x.waitForWindow(title), 0u) << title;
    // Painted once the yellow disc at the picture's centre shows.
    waitUntil(title + " painted", std::chrono::seconds(30), [&] { return yellow(pixel(x, rootX + 200, rootY + 150)); });
    return child;
}

TEST(X11Capture, ImageIsTheScreenScaledByAnAreaAverageWithThePointerWhereItIs) {
    XServer x({.width = 1280, .height = 800});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    show(x, testImage(dir, "a", "gradient:red-blue"), "shown-a", 100, 120);
    show(x, testImage(dir, "b", "gradient:white-green"), "shown-b", 700, 400);
    auto agent = x.agent();

    // The pointer over the first picture, then over the second.
    const int pointers[2][2] = {{300, 270}, {900, 520}};
    Rgb shots[2];
    for (int i = 0; i < 2; ++i) {
        x.run("xdotool mousemove " + std::to_string(pointers[i][0]) + " " + std::to_string(pointers[i][1]));
        Json reply = agent->request({{"id", i}, {"op", "screenshot"}, {"max_width", 1000}, {"quality", 0.95}});
        ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
        EXPECT_EQ(reply["width"], 1000);
        EXPECT_EQ(reply["height"], 625);
        EXPECT_EQ(reply["displays"], 1);
        EXPECT_EQ(reply["display"], (Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800}}));
        shots[i] = decode(reply, dir);
        ASSERT_EQ(shots[i].width, 1000);
        ASSERT_EQ(shots[i].height, 625);
    }

    // Against the screen as import reads it, scaled by an exact area average:
    // within what JPEG loses.
    Rgb reference = screen(x, 1280, 800);
    Rgb expected{1000, 625, exactAreaAverage(reference.data, 1280, 800, 3, 1000, 625)};
    EXPECT_GT(psnr(shots[0], expected), 32.0);

    // The two shots differ only where the pointer was in either (JPEG works
    // in 16-pixel blocks, so allow for them), and there in both places.
    double f = 1000.0 / 1280;
    int near[2] = {0, 0}, elsewhere = 0;
    for (int y = 0; y < 625; ++y)
        for (int x_ = 0; x_ < 1000; ++x_) {
            const uint8_t *a = shots[0].at(x_, y), *b = shots[1].at(x_, y);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 60) continue;
            bool counted = false;
            for (int i = 0; i < 2; ++i)
                if (std::abs(x_ - pointers[i][0] * f) < 32 && std::abs(y - pointers[i][1] * f) < 32) {
                    ++near[i];
                    counted = true;
                }
            if (!counted) ++elsewhere;
        }
    EXPECT_GT(near[0], 10);
    EXPECT_GT(near[1], 10);
    EXPECT_EQ(elsewhere, 0);
}

TEST(X11Capture, MonitorsComeInDisplayOrderWithTheirFramesAndContent) {
    XServer x({.width = 3840, .height = 1200});
    ASSERT_TRUE(x.ok());
    x.setMonitors({{"left", 0, 120, 1920, 1080}, {"main", 1920, 120, 1280, 1024, true}});
    TempDir dir;
    show(x, testImage(dir, "a", "gradient:red-blue"), "on-left", 300, 400);
    show(x, testImage(dir, "b", "gradient:white-green"), "on-main", 2500, 700);
    x.run("xdotool mousemove 3800 20");  // off both monitors
    Rgb root = screen(x, 3840, 1200);
    auto agent = x.agent();

    const struct {
        Json index;
        Json frame;
        int rootX, rootY, width, height;
    } cases[] = {
        {0, {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 1024}}, 1920, 120, 1280, 1024},
        {1, {{"x", -1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}, 0, 120, 1920, 1080},
        {5, {{"x", -1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}, 0, 120, 1920, 1080},
    };
    for (const auto& c : cases) {
        // At or above the monitor's width: its exact size.
        for (int maxWidth : {c.width, 100000}) {
            Json reply = agent->request({{"op", "screenshot"}, {"display", c.index}, {"max_width", maxWidth},
                                         {"quality", 0.95}});
            ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
            EXPECT_EQ(reply["display"], c.frame) << c.index;
            EXPECT_EQ(reply["displays"], 2);
            EXPECT_EQ(reply["width"], c.width);
            EXPECT_EQ(reply["height"], c.height);
            Rgb shot = decode(reply, dir);
            ASSERT_EQ(shot.width, c.width);
            ASSERT_EQ(shot.height, c.height);
            EXPECT_GT(psnr(shot, root.crop(c.rootX, c.rootY, c.width, c.height)), 32.0) << c.index;
        }
    }
}

TEST(X11Capture, ExcludingTheTopWindowsOwnerRevealsTheWindowBeneath) {
    XServer x({.width = 1024, .height = 768});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    Child& beneath = show(x, testImage(dir, "a", "gradient:red-blue"), "beneath", 100, 100);
    Child& top = show(x, testImage(dir, "b", "xc:navy"), "on-top", 250, 200);
    x.run("xdotool mousemove 1000 750");
    auto agent = x.agent();
    Json request = {{"op", "screenshot"}, {"max_width", 1024}, {"quality", 0.95}};

    Rgb withTop = decode(agent->request(request), dir);
    request["exclude_pid"] = top.pid();
    Json reply = agent->request(request);
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
    Rgb without = decode(reply, dir);
    request["exclude_pid"] = beneath.pid();
    Rgb withoutBeneath = decode(agent->request(request), dir);

    Rgb both = screen(x, 1024, 768);
    // The witness: the screen once the top window is really gone and the
    // one beneath has painted where it was (a point of its gradient that the
    // top one's navy covered).
    const std::array<int, 3> navy = pixel(x, 480, 220);
    ASSERT_TRUE(navy[0] < 40 && navy[1] < 40 && navy[2] > 90) << navy[0] << "," << navy[1] << "," << navy[2];
    top.kill(SIGTERM);
    top.wait();
    waitUntil("the window beneath repainted", std::chrono::seconds(30), [&] {
        auto now = pixel(x, 480, 220);
        return now != navy && now != std::array<int, 3>{0, 0, 0} && now[0] >= 0;
    });
    Rgb alone = screen(x, 1024, 768);

    EXPECT_GT(psnr(withTop, both), 32.0);
    EXPECT_GT(psnr(without, alone), 32.0);
    EXPECT_LT(psnr(without, both), 20.0);
    // Leaving out the window beneath changes nothing where the top one covers
    // it (a small, colourful crop: JPEG's halved chroma costs more here).
    Rgb covered = withoutBeneath.crop(250, 200, 400, 300);
    EXPECT_GT(psnr(covered, both.crop(250, 200, 400, 300)), 28.0);
    EXPECT_LT(psnr(withoutBeneath.crop(100, 100, 150, 100), both.crop(100, 100, 150, 100)), 20.0);

    // And a pid that owns nothing on screen captures directly again.
    request["exclude_pid"] = 999999;
    EXPECT_GT(psnr(decode(agent->request(request), dir), alone), 32.0);
}

// The largest difference of any channel of any pixel from one colour.
int farthestFrom(const Rgb& image, int r, int g, int b) {
    int far = 0;
    for (size_t i = 0; i + 2 < image.data.size(); i += 3)
        far = std::max({far, std::abs(image.data[i] - r), std::abs(image.data[i + 1] - g),
                        std::abs(image.data[i + 2] - b)});
    return far;
}

TEST(X11Capture, BeneathALeftOutWindowIsTheDesktopBackground) {
    XServer x({.width = 640, .height = 480, .windowManager = true});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    x.run("xsetroot -solid '#3060a0'");
    Child& window = show(x, testImage(dir, "w", "xc:red"), "over-desktop", 100, 100);
    x.run("xdotool mousemove 630 470");
    auto agent = x.agent();
    const Json request = {{"op", "screenshot"}, {"max_width", 640}, {"quality", 0.95}, {"exclude_pid", window.pid()}};

    // A colour: the whole image is that colour, where the window lies too.
    Json reply = agent->request(request);
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
    Rgb solid = decode(reply, dir);
    ASSERT_EQ(solid.width, 640);
    EXPECT_LE(farthestFrom(solid.crop(100, 100, 400, 300), 0x30, 0x60, 0xa0), 6);
    // (The pointer lies in the bottom right corner.)
    EXPECT_LE(farthestFrom(solid.crop(0, 0, 600, 440), 0x30, 0x60, 0xa0), 6);

    // A picture, tiled from the root's corner: as the screen shows it once
    // the window is gone (grey, as JPEG halves colour at hard edges).
    std::string bitmap = dir.path() + "/tile.xbm";
    run("convert -size 64x48 xc:white -fill black -draw 'rectangle 0,0 31,23' -draw 'rectangle 32,24 63,47' xbm:" +
        bitmap);
    x.run("xsetroot -bitmap " + bitmap + " -fg '#e0e0e0' -bg '#303030'");
    Rgb tiled = decode(agent->request(request), dir);
    window.kill(SIGTERM);
    window.wait();
    x.run("sleep 0.5");
    Rgb desktop = screen(x, 640, 480);
    EXPECT_GT(psnr(tiled.crop(0, 0, 600, 440), desktop.crop(0, 0, 600, 440)), 30.0);
    EXPECT_GT(psnr(tiled.crop(100, 100, 400, 300), desktop.crop(100, 100, 400, 300)), 30.0);
}

TEST(X11Capture, ALostDisplayIsAnErrorReplyAndTheAgentGoesOn) {
    auto x = std::make_unique<XServer>(XServer::Options{.highDisplay = true});
    ASSERT_TRUE(x->ok());
    auto agent = x->agent();
    EXPECT_EQ(agent->request({{"op", "screenshot"}})["ok"], true);
    // No other test's server may come up on the number meanwhile: the agent
    // would rightly reconnect to it.
    x->killKeepingDisplay();
    for (int id = 1; id <= 2; ++id) {
        Json reply = agent->request({{"id", id}, {"op", "screenshot"}});
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"].get<std::string>().rfind("screen: ", 0), 0u) << reply;
    }
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "ping"}})["ok"], true);
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

}  // namespace

// ---- Screenshots after changes: only what changed is read again ----------------

// Draws on a private X server from the test's own connection: pixels on the
// root window, and a window of its own with a cursor of its own.
class Painter {
public:
    explicit Painter(const XServer& x) : dpy_(XOpenDisplay(x.display().c_str())) {}
    ~Painter() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    void fill(int x, int y, int w, int h, unsigned long rgb) {
        Window root = DefaultRootWindow(dpy_);
        GC gc = XCreateGC(dpy_, root, 0, nullptr);
        XSetSubwindowMode(dpy_, gc, IncludeInferiors);
        XSetForeground(dpy_, gc, rgb);
        XFillRectangle(dpy_, root, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }
    // A solid window, override-redirect so that it shows where it is put,
    // with a hand pointer over it.
    void map(int x, int y, int w, int h, unsigned long rgb) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb;
        a.cursor = XCreateFontCursor(dpy_, XC_hand2);
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWCursor, &a);
        XMapRaised(dpy_, window_);
        XSync(dpy_, False);
    }
    void unmap() {
        XUnmapWindow(dpy_, window_);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
    Window window_ = None;
};

// The PSNR over the pixels farther than 40 from (px, py) along either axis.
double psnrAway(const Rgb& a, const Rgb& b, int px, int py) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 0;
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x_ = 0; x_ < a.width; ++x_) {
            if (std::abs(x_ - px) < 40 && std::abs(y - py) < 40) continue;
            for (int c = 0; c < 3; ++c) sum += std::pow(double(a.at(x_, y)[c]) - b.at(x_, y)[c], 2);
            n += 3;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The source row whose area lands first in destination row d.
int sourceRowOf(int d, int sourceHeight, int height) { return (d * sourceHeight + height - 1) / height; }

TEST(X11Capture, EveryScreenshotAfterAChangeIsTheOneAFreshAgentTakes) {
    XServer x({.width = 1280, .height = 800});
    ASSERT_TRUE(x.ok());
    x.setMonitors({{"main", 0, 0, 1280, 800, true}});
    TempDir dir;
    Painter paint(x);
    ASSERT_TRUE(paint.ok());
    x.run("xsetroot -solid white");
    int pointerX = 1200, pointerY = 100;
    auto point = [&](int px, int py) {
        pointerX = px;
        pointerY = py;
        x.run("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py));
    };
    point(1200, 100);
    auto agent = x.agent();

    // Strips are a multiple of 16 destination rows: the first and last row
    // of strips of 16 to 128 rows, and two rows across their boundaries.
    std::vector<std::pair<std::string, std::function<void(int, int)>>> steps;
    for (int d : {16, 32, 64, 128}) {
        steps.push_back({"a pixel in the first row of strip at " + std::to_string(d),
                         [&, d](int sh, int h) { paint.fill(300 + d, sourceRowOf(d, sh, h), 1, 1, 0x000000); }});
        steps.push_back({"a pixel in the last row before " + std::to_string(d),
                         [&, d](int sh, int h) { paint.fill(310 + d, sourceRowOf(d - 1, sh, h), 1, 1, 0x202020); }});
        steps.push_back({"a block across the boundary at " + std::to_string(d), [&, d](int sh, int h) {
                             paint.fill(500 + d, sourceRowOf(d, sh, h) - 2, 6, 4, 0xc00000);
                         }});
    }
    steps.push_back(
        {"a pixel put back", [&](int sh, int h) { paint.fill(364, sourceRowOf(64, sh, h), 1, 1, 0xffffff); }});
    steps.push_back({"nothing", [](int, int) {}});
    steps.push_back({"the pointer moved over the changes", [&](int, int) { point(400, 90); }});
    steps.push_back({"a change under the pointer", [&](int, int) { paint.fill(396, 86, 20, 20, 0x0000c0); }});
    steps.push_back({"the pointer moved alone", [&](int, int) { point(640, 500); }});
    steps.push_back({"a window mapped under it, with its own pointer", [&](int, int) {
                         paint.map(560, 420, 300, 200, 0x00a000);
                     }});
    steps.push_back({"the window unmapped", [&](int, int) { paint.unmap(); }});
    steps.push_back({"the last rows", [&](int sh, int) { paint.fill(0, sh - 1, 1280, 1, 0x000000); }});
    steps.push_back({"the whole screen", [&](int, int) { x.run("xsetroot -solid '#808040'"); }});

    for (int maxWidth : {1000, 1280}) {
        const int height = 800 * maxWidth / 1280;
        const Json request = {{"op", "screenshot"}, {"max_width", maxWidth}, {"quality", 1.0}};
        ASSERT_EQ(agent->request(request)["ok"], true);
        for (const auto& [name, change] : steps) {
            change(800, height);
            Json shot = agent->request(request);
            ASSERT_EQ(shot["ok"], true) << name;
            Json fresh = x.agent()->request(request);
            EXPECT_TRUE(shot["jpeg"] == fresh["jpeg"]) << name << " at width " << maxWidth;
            // And against the screen itself away from the pointer.
            Rgb seen = decode(shot, dir);
            Rgb reference = screen(x, 1280, 800);
            Rgb expected{maxWidth, height, exactAreaAverage(reference.data, 1280, 800, 3, maxWidth, height)};
            double f = maxWidth / 1280.0;
            EXPECT_GT(psnrAway(seen, expected, int(pointerX * f), int(pointerY * f)), 32.0) << name;
        }
    }
}

TEST(X11Capture, AMonitorAddedOrMovedShowsInTheNextScreenshot) {
    XServer x({.width = 2560, .height = 800});
    ASSERT_TRUE(x.ok());
    x.setMonitors({{"main", 0, 0, 1280, 800, true}});
    TempDir dir;
    Painter paint(x);
    ASSERT_TRUE(paint.ok());
    paint.fill(0, 0, 1280, 800, 0xffffff);
    paint.fill(1280, 0, 1280, 800, 0x000080);
    x.run("xdotool mousemove 2500 700");
    auto agent = x.agent();
    const Json request = {{"op", "screenshot"}, {"max_width", 1000}, {"quality", 1.0}};
    ASSERT_EQ(agent->request(request)["ok"], true);

    // RandR refuses a monitor by a name it holds: new names each time.
    const struct {
        std::vector<Monitor> monitors;
        int display;
    } cases[] = {
        {{{"main1", 0, 0, 1280, 800, true}, {"right1", 1280, 0, 1280, 800}}, 1},
        {{{"main2", 0, 0, 1280, 800, true}, {"right2", 1280, 0, 1280, 800}}, 0},
        {{{"main3", 1280, 0, 1280, 800, true}}, 0},
        {{{"main4", 640, 0, 1280, 800, true}}, 0},
    };
    std::vector<Monitor> before = {{"main", 0, 0, 1280, 800, true}};
    for (const auto& c : cases) {
        for (const Monitor& m : before) x.run("xrandr --delmonitor " + m.name);
        x.setMonitors(c.monitors);
        before = c.monitors;
        Json shown = request;
        shown["display"] = c.display;
        Json shot = agent->request(shown);
        ASSERT_EQ(shot["ok"], true);
        Json fresh = x.agent()->request(shown);
        EXPECT_EQ(shot["displays"], fresh["displays"]);
        EXPECT_EQ(shot["display"], fresh["display"]);
        EXPECT_TRUE(shot["jpeg"] == fresh["jpeg"]) << shot["display"];
    }
}

TEST(X11Capture, AfterALeftOutWindowChangesStillShowInTheNextScreenshot) {
    XServer x({.width = 1024, .height = 768});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    x.run("xsetroot -solid '#405060'");
    Child& shown = show(x, testImage(dir, "a", "gradient:red-blue"), "left-out", 100, 100);
    x.run("xdotool mousemove 1000 750");
    Painter paint(x);
    ASSERT_TRUE(paint.ok());
    auto agent = x.agent();
    const Json request = {{"op", "screenshot"}, {"max_width", 800}, {"quality", 1.0}};
    Json leftOut = request;
    leftOut["exclude_pid"] = shown.pid();
    // Composing the screen redirects every window for good.
    ASSERT_EQ(agent->request(leftOut)["ok"], true);
    ASSERT_EQ(agent->request(request)["ok"], true);

    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a window mapped", [&] { paint.map(600, 300, 200, 150, 0x00a000); }},
        {"the window unmapped", [&] { paint.unmap(); }},
        {"the root painted", [&] { x.run("xsetroot -solid '#806040'"); }},
        {"a window left out again", [&] { EXPECT_EQ(agent->request(leftOut)["ok"], true); }},
    };
    for (const auto& step : steps) {
        step.change();
        x.run("sleep 0.2");
        Json shot = agent->request(request);
        ASSERT_EQ(shot["ok"], true) << step.name;
        EXPECT_TRUE(shot["jpeg"] == x.agent()->request(request)["jpeg"]) << step.name;
        Rgb reference = screen(x, 1024, 768);
        Rgb expected{800, 600, exactAreaAverage(reference.data, 1024, 768, 3, 800, 600)};
        EXPECT_GT(psnrAway(decode(shot, dir), expected, 781, 586), 32.0) << step.name;
    }
}
