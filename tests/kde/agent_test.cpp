// deskhand on a private virtual KWin, through its pipes: it chooses the KDE
// backend by itself, and every op reaches the compositor, checked by
// witnesses no part of deskhand wrote (a GTK window and xterm under
// Xwayland, xdotool).
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "kde/witness.h"
#include "support/kwin.h"
#include "support/sway.h"

namespace {

using namespace testing_support;
using kde_witness::Witness;
using Json = nlohmann::json;

std::vector<uint8_t> fromBase64(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(alphabet, ch);
        if (!at || ch == 0) continue;
        bits = bits << 6 | uint32_t(at - alphabet);
        if ((count += 6) >= 8) bytes.push_back(uint8_t(bits >> (count -= 8)));
    }
    return bytes;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

Rgb decodeShot(const Json& shot) {
    std::vector<uint8_t> jpeg = fromBase64(shot.value("jpeg", ""));
    Rgb image;
    tjhandle handle = tjInitDecompress();
    int subsampling, colorspace;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &image.width, &image.height, &subsampling,
                            &colorspace) == 0) {
        image.pixels.resize(size_t(image.width) * image.height * 3);
        tjDecompress2(handle, jpeg.data(), jpeg.size(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                      TJFLAG_ACCURATEDCT);
    }
    tjDestroy(handle);
    return image;
}

class KdeAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kwin.ok());
        agent = kwin.agent();
    }

    Json request(Json r) {
        r["id"] = ++id;
        Json reply = agent->request(r);
        EXPECT_EQ(reply["id"], id) << reply;
        return reply;
    }

    KWin kwin;
    std::unique_ptr<Child> agent;
    int id = 0;
};

TEST_F(KdeAgent, StatePointerOnBothOutputsClicksAndScroll) {
    EXPECT_EQ(request({{"op", "status"}}), (Json{{"id", 1}, {"ok", true}, {"accessibility", true}, {"screen", true}}))
        << "the KDE backend was not chosen: " << agent->stderrText();
    double idleBefore = request({{"op", "idle"}})["seconds"];
    Witness left(kwin, "left", 100, 100, 300, 200);
    Witness right(kwin, "right", 1400, 100, 300, 200);
    struct Case {
        Witness* w;
        int x, y;
    };
    for (const Case& c : {Case{&left, 150, 120}, Case{&right, 1450, 170}, Case{&left, 399, 299}}) {
        EXPECT_TRUE(request({{"op", "move"}, {"x", c.x}, {"y", c.y}})["ok"]);
        EXPECT_TRUE(c.w->waitForLine("motion " + std::to_string(c.x - c.w->left()) + " " +
                                     std::to_string(c.y - c.w->top())))
            << c.w->log();
        Json cursor = request({{"op", "cursor"}});
        EXPECT_EQ(cursor["x"], c.x);
        EXPECT_EQ(cursor["y"], c.y);
    }
    EXPECT_TRUE(request({{"op", "click"}, {"x", 200}, {"y", 150}, {"count", 2}})["ok"]);
    std::string at = std::to_string(200 - left.left()) + " " + std::to_string(150 - left.top());
    int presses = 0;
    EXPECT_TRUE(left.waitFor([&](const std::string& l) { return l.starts_with("button 1 " + at + " ") && ++presses == 2; }))
        << left.log();
    EXPECT_TRUE(request({{"op", "click"}, {"x", 1500}, {"y", 200}, {"button", "right"}})["ok"]);
    EXPECT_TRUE(right.waitForLine("button 3 100 100 1")) << right.log();
    EXPECT_TRUE(right.waitForLine("release 3 100 100")) << right.log();
    // A drag: pressed at the start, released at the end.
    EXPECT_TRUE(request({{"op", "drag"}, {"x", 120}, {"y", 110}, {"x2", 380}, {"y2", 280}})["ok"]);
    EXPECT_TRUE(left.waitForLine("button 1 20 10 1")) << left.log();
    EXPECT_TRUE(left.waitForLine("release 1 280 180")) << left.log();
    // Wheels, both ways on both axes.
    for (auto [dx, dy, direction] : {std::tuple{0, 2, "up"}, {0, -2, "down"}, {2, 0, "right"}, {-2, 0, "left"}}) {
        EXPECT_TRUE(request({{"op", "scroll"}, {"x", 1500}, {"y", 200}, {"dx", dx}, {"dy", dy}})["ok"]);
        EXPECT_TRUE(right.waitFor([&](const std::string& l) {
            return l == std::string("scroll ") + direction || l.starts_with("smooth");
        })) << direction << "\n" << right.log();
    }
    // The agent's own input is no user activity: the idle time went on.
    EXPECT_GT(request({{"op", "idle"}})["seconds"].get<double>(), idleBefore);
}

// On outputs of scale 2 points are the layout's: the pointer lands on the
// point asked for, and a screenshot is the display's size in points.
TEST(KdeAgentScaled, PointerAndScreenshotInPoints) {
    KWin kwin(KWin::Options{.scale = 2});
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    Witness w(kwin, "scaled", 1400, 100, 300, 200);
    EXPECT_TRUE(agent->request({{"id", 1}, {"op", "move"}, {"x", 1450}, {"y", 170}})["ok"]);
    EXPECT_TRUE(w.waitForLine("motion 50 70")) << w.log();
    Json shot = agent->request({{"id", 2}, {"op", "screenshot"}, {"display", 1}});
    EXPECT_EQ(shot["display"], (Json{{"x", 1280}, {"y", 0}, {"width", 1280}, {"height", 720}}));
    EXPECT_EQ(shot["width"], 1280);
    EXPECT_EQ(shot["height"], 720);
}

TEST_F(KdeAgent, ChordsAndTextArriveExact) {
    std::string file = kwin.scratch() + "/typed";
    kwin.spawn("exec xterm -T typing -geometry 80x10+50+50 -e sh -c " + shellQuote("cat > " + file));
    std::string window = kwin.waitForXWindow("typing");
    ASSERT_FALSE(window.empty());
    kwin.run("xdotool windowactivate --sync " + window, false);
    EXPECT_TRUE(request({{"op", "click"}, {"x", 150}, {"y", 100}})["ok"]);
    struct Case {
        const char* text;
        const char* arrives;
    };
    // Every printable ASCII character and the control keys the keymap has.
    const Case cases[] = {
        {"Hello, World!\n", "Hello, World!\n"},
        {" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n",
         " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n"},
        {"tab\there\r", "tab\there\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(request({{"op", "type"}, {"text", c.text}})["ok"]);
        expected += c.arrives;
    }
    // A character off the keymap: the text is refused, none of it typed.
    Json refused = request({{"op", "type"}, {"text", "a\xc3\xa9z\n"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "cannot type U+00E9 '\xc3\xa9': the keyboard layout has no key for it");
    // A chord: shift+x types X; then ctrl+d ends cat's input.
    EXPECT_TRUE(request({{"op", "key"}, {"keys", {"shift", "x"}}})["ok"]);
    EXPECT_TRUE(request({{"op", "key"}, {"keys", {"return"}}})["ok"]);
    expected += "X\n";
    EXPECT_TRUE(request({{"op", "key"}, {"keys", {"ctrl", "d"}}})["ok"]);
    std::string got;
    waitUntil("the text in " + file, std::chrono::seconds(20), [&] {
        got = kwin.run("cat " + shellQuote(file) + " 2>/dev/null", false);
        return got == expected;
    });
    EXPECT_EQ(got, expected);
}

// A Wayland client (GTK 3 without Xwayland) gets the pointer and text.
TEST(KdeAgentNative, PointerAndTextReachAWaylandClient) {
    KWin kwin;
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    int id = 0;
    auto request = [&](Json r) {
        r["id"] = ++id;
        return agent->request(r);
    };
    Witness pointer(kwin, "native-pointer", 1400, 100, 300, 200, "pointer", true);
    // KWin places the window in its own time: the pointer goes there until
    // the window sees it at the point.
    bool seen = false;
    for (int tries = 0; tries < 40 && !seen; ++tries) {
        request({{"op", "move"}, {"x", 1451}, {"y", 151}});
        request({{"op", "move"}, {"x", 1450}, {"y", 150}});
        seen = pointer.waitFor([](const std::string& l) { return l == "motion 50 50"; }, std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(seen) << pointer.log();
    EXPECT_TRUE(request({{"op", "click"}, {"x", 1500}, {"y", 200}})["ok"]);
    EXPECT_TRUE(pointer.waitForLine("button 1 100 100 1")) << pointer.log();

    // The text window is made active by the script that places it.
    Witness view(kwin, "native-text", 100, 100, 400, 300, "text", true);
    const std::string text = "Native $ text, tabs\tand lines\nend";
    bool typed = false;
    for (int tries = 0; tries < 10 && !typed; ++tries) {
        EXPECT_TRUE(request({{"op", "type"}, {"text", text}})["ok"]);
        typed = view.waitFor([&](const std::string& l) { return l.starts_with("text "); }, std::chrono::seconds(2));
    }
    EXPECT_EQ(view.lines().back(), "text " + Json(text).dump()) << view.log();
}

// On a German layout the characters it holds arrive exact, those on the
// third level (AltGr) included; the '$' and 'y' of the US layout are on
// other keys there.
TEST(KdeAgentLayout, TextOnAGermanLayoutArrivesExact) {
    KWin kwin(KWin::Options{.layout = "de"});
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    std::string file = kwin.scratch() + "/typed";
    kwin.spawn("exec xterm -u8 -T typing -geometry 80x10+50+50 -e sh -c " + shellQuote("cat > " + file));
    std::string window = kwin.waitForXWindow("typing");
    ASSERT_FALSE(window.empty());
    kwin.run("xdotool windowactivate --sync " + window, false);
    EXPECT_TRUE(agent->request({{"id", 1}, {"op", "click"}, {"x", 150}, {"y", 100}})["ok"]);
    const std::string text = "Grüße: äöü ÄÖÜ ß @ € { [ ] } \\ ~ | µ y z $ §\n";
    EXPECT_TRUE(agent->request({{"id", 2}, {"op", "type"}, {"text", text}})["ok"]);
    EXPECT_TRUE(agent->request({{"id", 3}, {"op", "key"}, {"keys", {"ctrl", "d"}}})["ok"]);
    std::string got;
    waitUntil("the text in " + file, std::chrono::seconds(20), [&] {
        got = kwin.run("cat " + shellQuote(file) + " 2>/dev/null", false);
        return got == text;
    });
    EXPECT_EQ(got, text);
}

TEST_F(KdeAgent, FrontmostAndAppAtFollowTheStacking) {
    Witness a(kwin, "window-a", 100, 100, 400, 300);
    Witness b(kwin, "window-b", 300, 200, 400, 300);
    EXPECT_EQ(request({{"op", "frontmost"}})["app"]["pid"], b.pid());
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 350}, {"y", 250}})["app"]["pid"], b.pid());
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 150}, {"y", 150}})["app"]["pid"], a.pid());
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 1800}, {"y", 700}})["app"], nullptr);
    // A click raises and activates the window under it.
    EXPECT_TRUE(request({{"op", "click"}, {"x", 150}, {"y", 150}})["ok"]);
    waitUntil("window-a in front", std::chrono::seconds(10),
              [&] { return request({{"op", "frontmost"}})["app"]["pid"] == a.pid(); });
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 350}, {"y", 250}})["app"]["pid"], a.pid());
    // A closed window is gone from the list.
    b.close();
    waitUntil("window-b gone", std::chrono::seconds(10),
              [&] { return request({{"op", "app_at"}, {"x", 600}, {"y", 400}})["app"].is_null(); });
}

// open_app starts a desktop entry by the name people see, and its window
// comes up on KWin, frontmost; a name nothing answers to is an error.
TEST_F(KdeAgent, OpenAppStartsTheEntryAndAMissingOneFails) {
    std::string folder = kwin.scratch() + "/share/applications";
    std::filesystem::create_directories(folder);
    std::string entry = folder + "/deskhand-kde-opened.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Deskhand Opened\n"
                            "Exec=/usr/bin/xterm -T KdeOpened -e cat\n";
    Json opened = request({{"op", "open_app"}, {"name", "Deskhand Opened"}});
    EXPECT_EQ(opened["ok"], true) << opened;
    EXPECT_EQ(opened["path"], entry) << opened;
    std::string window = kwin.waitForXWindow("KdeOpened");
    ASSERT_FALSE(window.empty()) << "the opened application's window did not appear";
    std::string pid = kwin.run("xdotool getwindowpid " + window);
    EXPECT_TRUE(waitUntil("the opened window frontmost", std::chrono::seconds(10), [&] {
        Json app = request({{"op", "frontmost"}})["app"];
        return app.is_object() && std::to_string(app.value("pid", 0)) + "\n" == pid;
    }));
    Json missing = request({{"op", "open_app"}, {"name", "No Such Application Anywhere"}});
    EXPECT_EQ(missing["ok"], false) << missing;
}

TEST_F(KdeAgent, ScreenshotShowsTheWindowsAndThePointer) {
    kwin.spawn("exec xterm -T red -bg '#ff0000' -geometry 40x10+1400+100");
    std::string window = kwin.waitForXWindow("red");
    ASSERT_FALSE(window.empty());
    kwin.run("xdotool windowmove --sync " + window + " 1400 100", false);
    Json shot;
    // Painted once KWin composes it.
    waitUntil("the red window in the screenshot", std::chrono::seconds(10), [&] {
        shot = request({{"op", "screenshot"}, {"display", 1}});
        Rgb image = decodeShot(shot);
        if (image.width != 1280) return false;
        const uint8_t* p = image.at(1400 - 1280 + 60, 100 + 40);
        return p[0] > 200 && p[1] < 60 && p[2] < 60;
    });
    ASSERT_TRUE(shot["ok"]) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["width"], 1280);
    EXPECT_EQ(shot["height"], 720);
    EXPECT_EQ(shot["display"], (Json{{"x", 1280}, {"y", 0}, {"width", 1280}, {"height", 720}}));
    EXPECT_EQ(shot["displays"], 2);
    Json small = request({{"op", "screenshot"}, {"display", 1}, {"max_width", 640}});
    EXPECT_EQ(small["width"], 640);
    EXPECT_EQ(small["height"], 360);
    // The pointer drawn where the agent put it, over the plain desktop: the
    // pixels there differ from the same place without it.
    EXPECT_TRUE(request({{"op", "move"}, {"x", 200}, {"y", 500}})["ok"]);
    Rgb with = decodeShot(request({{"op", "screenshot"}, {"display", 0}}));
    EXPECT_TRUE(request({{"op", "move"}, {"x", 900}, {"y", 600}})["ok"]);
    Rgb without = decodeShot(request({{"op", "screenshot"}, {"display", 0}}));
    ASSERT_EQ(with.width, 1280);
    ASSERT_EQ(without.width, 1280);
    int differing = 0;
    for (int y = 500; y < 516; ++y)
        for (int x = 200; x < 210; ++x)
            for (int k = 0; k < 3; ++k) differing += std::abs(with.at(x, y)[k] - without.at(x, y)[k]) > 40;
    EXPECT_GT(differing, 20) << "no pointer drawn at 200,500";
    // KWin's screenshots can't leave a window out.
    EXPECT_EQ(request({{"op", "screenshot"}, {"display", 1}, {"exclude_pid", std::stoi(kwin.run("xdotool getwindowpid " + window))}})["error"],
              "screen: This desktop can't leave applications' windows out of a screenshot.");
}

// The pointer where another program put it: KWin's own answer, not the
// place this agent last put it.
TEST(KdeAgentCursor, CursorIsWhereKWinHasThePointer) {
    KWin kwin;
    ASSERT_TRUE(kwin.ok());
    auto a = kwin.agent(), b = kwin.agent();
    EXPECT_TRUE(a->request({{"id", 1}, {"op", "move"}, {"x", 100}, {"y", 100}})["ok"]);
    EXPECT_TRUE(b->request({{"id", 1}, {"op", "move"}, {"x", 1500}, {"y", 300}})["ok"]);
    Json cursor = a->request({{"id", 2}, {"op", "cursor"}});
    EXPECT_EQ(cursor["x"], 1500) << cursor;
    EXPECT_EQ(cursor["y"], 300) << cursor;
}

// KWin gone: the agent answers as a desktop out of reach, and goes on.
TEST(KdeAgentFaults, KWinGoneMidSession) {
    KWin kwin;
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    EXPECT_TRUE(agent->request({{"id", 1}, {"op", "move"}, {"x", 10}, {"y", 10}})["ok"]);
    EXPECT_TRUE(agent->request({{"id", 2}, {"op", "cursor"}})["ok"]);
    kwin.kill();
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "status"}}),
              (Json{{"id", 3}, {"ok", true}, {"accessibility", false}, {"screen", false}}));
    Json shot = agent->request({{"id", 4}, {"op", "screenshot"}});
    EXPECT_EQ(shot["ok"], false) << shot.dump().substr(0, 300);
    EXPECT_EQ(agent->request({{"id", 5}, {"op", "frontmost"}}), (Json{{"id", 5}, {"ok", true}, {"app", nullptr}}));
    EXPECT_EQ(agent->request({{"id", 6}, {"op", "ping"}})["ok"], true);
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

TEST(KdeAgentPermission, WithoutTheDesktopFileNothingIsGranted) {
    KWin kwin(KWin::Options{.grant = false});
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    Json status = agent->request({{"id", 1}, {"op", "status"}});
    EXPECT_EQ(status["accessibility"], false) << status;
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "move"}, {"x", 10}, {"y", 10}}),
              (Json{{"id", 2}, {"ok", false}, {"error", "accessibility"}}));
    Json shot = agent->request({{"id", 3}, {"op", "screenshot"}});
    EXPECT_EQ(shot["ok"], false) << shot.dump().substr(0, 300);
}

}  // namespace
