// The shared input layer over a recording device: what each posted event
// becomes in evdev terms, what input sequences let through when the
// connection changes, what is released at exit, and when the keymap is
// restored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/input.h"

namespace {

using namespace platform;

// A device that writes down every call, on a connection that may be lost.
class Recorder final : public lnx::InputDevice {
public:
    bool alive() override { return live; }
    void moveTo(CGPoint at) override { log("move " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y))); }
    bool button(uint32_t code, bool down) override {
        log("button " + std::to_string(code) + (down ? " down" : " up"));
        return true;
    }
    void axis(lnx::Axis axis, int32_t notches) override {
        log(std::string(axis == lnx::Axis::vertical ? "wheel " : "hwheel ") + std::to_string(notches));
    }
    void key(uint32_t code, bool down) override { log("key " + std::to_string(code) + (down ? " down" : " up")); }
    void modifierKeys(std::span<uint32_t> keys) override {
        for (uint32_t& k : keys)
            if (k == inEffect) k = 0;
    }
    void text(std::u16string_view units) override { log("text " + std::string(units.begin(), units.end())); }
    bool send(bool handled) override {
        log(handled ? "sync" : "flush");
        return !failSend;
    }

    void log(std::string call) { calls.push_back(std::move(call)); }
    // The calls since the last look, without the sends.
    std::vector<std::string> take() {
        std::vector<std::string> result;
        for (auto& c : calls)
            if (c != "sync" && c != "flush") result.push_back(c);
        calls.clear();
        return result;
    }

    bool live = true;
    bool failSend = false;
    uint32_t inEffect = 0;  // a modifier key the user holds
    std::vector<std::string> calls;
};

// The backend: which connection is current, and the keymap typing changed.
// The table's rows are plain functions, so this is the one state they see.
struct Desktop {
    Recorder* current = nullptr;
    int drops = 0, freezes = 0;
    std::atomic<bool> keymapChanged = false, keymapRead = true;
    std::atomic<int> readChecks = 0, restores = 0;
};
Desktop desktop;

const lnx::InputBackend fake{
    .current = [] { return static_cast<lnx::InputDevice*>(desktop.current); },
    .existing = [] { return static_cast<lnx::InputDevice*>(desktop.current); },
    .drop = [] { ++desktop.drops; },
    .freeze = [] { ++desktop.freezes; },
    .keymapChanged = [] { return desktop.keymapChanged.load(); },
    .keymapRead = [](lnx::InputClock::time_point) {
        ++desktop.readChecks;
        return desktop.keymapRead.load();
    },
    .restoreKeymap = [] {
        ++desktop.restores;
        desktop.keymapChanged = false;
    },
};

class InputLayer : public testing::Test {
protected:
    void SetUp() override {
        desktop.current = &a;
        desktop.drops = desktop.freezes = 0;
        desktop.keymapChanged = false;
        desktop.keymapRead = true;
        desktop.readChecks = desktop.restores = 0;
    }

    // Each test its own layer; never destroyed, as its restorer may run on.
    lnx::Input& input = *new lnx::Input(fake);
    Recorder a, b;
};

CGEvent mouse(uint32_t type, uint32_t button = 0) { return mouseEventRecord(nullptr, type, {12, 34}, button); }

CGEvent scroll(uint32_t units, int32_t vertical, int32_t horizontal) {
    return scrollEventRecord(nullptr, units, 2, vertical, horizontal, 0);
}

CGEvent key(uint16_t position, bool down, std::optional<uint64_t> flags = std::nullopt) {
    CGEvent event = keyboardEventRecord(nullptr, position, down);
    event.flags = flags;
    return event;
}

CGEvent text(const std::u16string& units, bool down = true) {
    CGEvent event = keyboardEventRecord(nullptr, 0, down);
    CGEventKeyboardSetUnicodeString(event, units.data(), units.size());
    return event;
}

struct Decoding {
    const char* what;
    std::vector<CGEvent> events;
    std::vector<std::string> calls;
};

TEST_F(InputLayer, EventsBecomeEvdevCalls) {
    constexpr uint64_t shift = kCGEventFlagMaskShift, control = kCGEventFlagMaskControl,
                       command = kCGEventFlagMaskCommand, option = kCGEventFlagMaskAlternate;
    const Decoding table[] = {
        {"a move is motion alone", {mouse(kCGEventMouseMoved)}, {"move 12,34"}},
        {"left click", {mouse(kCGEventLeftMouseDown), mouse(kCGEventLeftMouseUp)},
         {"move 12,34", "button 272 down", "move 12,34", "button 272 up"}},
        {"right press: its type names the button", {mouse(kCGEventRightMouseDown, 0)},
         {"move 12,34", "button 273 down"}},
        {"middle, side and task buttons", {mouse(kCGEventOtherMouseDown, 2), mouse(kCGEventOtherMouseDown, 3),
                                           mouse(kCGEventOtherMouseDown, 7)},
         {"move 12,34", "button 274 down", "move 12,34", "button 275 down", "move 12,34", "button 279 down"}},
        {"lines: up and left are positive, evdev counts rightwards", {scroll(kCGScrollEventUnitLine, 3, 2)},
         {"wheel 3", "hwheel -2"}},
        {"pixels are tenths of lines, a part of one is nothing", {scroll(kCGScrollEventUnitPixel, -25, 9)},
         {"wheel -2"}},
        {"notches are capped either way",
         {scroll(kCGScrollEventUnitLine, INT32_MIN, INT32_MIN), scroll(kCGScrollEventUnitLine, INT32_MAX, 0)},
         {"wheel -10000", "hwheel 10000", "wheel 10000"}},
        {"a key position with its modifiers, released after it in reverse",
         {key(0, true, shift | control | command | option), key(0, false)},
         {"key 29 down", "key 56 down", "key 42 down", "key 125 down", "key 30 down", "key 30 up", "key 125 up",
          "key 42 up", "key 56 up", "key 29 up"}},
        {"flags without modifiers press none", {key(18, true, kCGEventFlagMaskSecondaryFn), key(18, false)},
         {"key 2 down", "key 2 up"}},
        {"a modifier held for an outer key is not pressed again",
         {key(0, true, shift), key(11, true, shift), key(11, false), key(0, false)},
         {"key 42 down", "key 30 down", "key 48 down", "key 48 up", "key 30 up", "key 42 up"}},
        {"a position without a key is nothing", {key(52, true), key(52, false)}, {}},
        {"the key-down of a text types it, its key-up nothing", {text(u"hi"), text(u"hi", false)}, {"text hi"}},
    };
    for (const Decoding& row : table) {
        for (const CGEvent& event : row.events) input.post(event);
        EXPECT_EQ(a.take(), row.calls) << row.what;
        a.held = {};
    }
}

TEST_F(InputLayer, AModifierTheUserHoldsIsLeftToThem) {
    a.inEffect = lnx::evdev::KEY_LEFTSHIFT;
    input.post(key(0, true, kCGEventFlagMaskShift | kCGEventFlagMaskControl));
    input.post(key(0, false));
    EXPECT_EQ(a.take(), (std::vector<std::string>{"key 29 down", "key 30 down", "key 30 up", "key 29 up"}));
}

TEST_F(InputLayer, EachEventIsHandledBeforeThePauseTextOnlySent) {
    input.post(mouse(kCGEventMouseMoved));
    input.post(text(u"x"));
    EXPECT_EQ(a.calls, (std::vector<std::string>{"move 12,34", "sync", "text x", "flush"}));
}

TEST_F(InputLayer, ASequenceNeverGoesOnThroughANewConnection) {
    input.beginSequence();
    input.post(mouse(kCGEventLeftMouseDown));
    a.take();
    // The desktop is reached anew in the middle of a drag.
    desktop.current = &b;
    input.post(mouse(kCGEventLeftMouseDragged));
    input.post(mouse(kCGEventLeftMouseUp));
    input.endSequence();
    EXPECT_TRUE(b.take().empty());
    // What the first connection held is forgotten there, not released.
    EXPECT_TRUE(a.take().empty());
    // The next sequence starts on the new connection.
    input.beginSequence();
    input.post(mouse(kCGEventMouseMoved));
    input.endSequence();
    EXPECT_EQ(b.take(), (std::vector<std::string>{"move 12,34"}));
}

TEST_F(InputLayer, ALostConnectionDropsTheRestOfItsSequence) {
    input.beginSequence();
    input.post(text(u"ab"));
    a.live = false;
    input.post(text(u"cd"));
    a.live = true;  // answering again does not bring the sequence back
    input.post(text(u"ef"));
    input.endSequence();
    input.post(text(u"gh"));
    EXPECT_EQ(a.take(), (std::vector<std::string>{"text ab", "text gh"}));
}

TEST_F(InputLayer, ASequenceBegunWithNoDesktopPostsNothing) {
    desktop.current = nullptr;
    input.beginSequence();
    desktop.current = &a;
    input.post(mouse(kCGEventMouseMoved));
    input.endSequence();
    EXPECT_TRUE(a.take().empty());
}

TEST_F(InputLayer, AConnectionFoundLostWhileSendingIsDropped) {
    a.failSend = true;
    input.post(mouse(kCGEventMouseMoved));
    EXPECT_EQ(desktop.drops, 1);
}

TEST_F(InputLayer, ExitReleasesKeysThenButtonsAndRestoresTheKeymap) {
    input.post(mouse(kCGEventLeftMouseDown));
    input.post(key(0, true, kCGEventFlagMaskShift));
    input.post(key(11, true, kCGEventFlagMaskControl));
    a.take();
    desktop.keymapChanged = true;
    input.releaseForExit();
    EXPECT_EQ(a.calls, (std::vector<std::string>{"key 48 up", "key 29 up", "key 30 up", "key 42 up",
                                                 "button 272 up", "sync"}));
    EXPECT_EQ(desktop.freezes, 1);
    EXPECT_EQ(desktop.restores, 1);
    EXPECT_TRUE(a.held.keys.empty() && a.held.buttons.empty());
}

TEST_F(InputLayer, ExitOnALostConnectionReleasesNothing) {
    input.post(mouse(kCGEventLeftMouseDown));
    a.take();
    a.live = false;
    input.releaseForExit();
    EXPECT_TRUE(a.calls.empty());
}

// Waits (up to a minute) for a condition another thread makes true.
template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 6000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

TEST_F(InputLayer, TheKeymapComesBackAfterTheTextOnceTheClientsHaveReadIt) {
    desktop.keymapRead = false;
    auto before = std::chrono::steady_clock::now();
    desktop.keymapChanged = true;
    input.post(text(u"ж"));
    // Not before the delay, and not before the clients have read the keys.
    ASSERT_TRUE(eventually([] { return desktop.readChecks >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - before, lnx::restoreDelay);
    EXPECT_EQ(desktop.restores, 0);
    desktop.keymapRead = true;
    ASSERT_TRUE(eventually([] { return desktop.restores == 1; }));
    EXPECT_FALSE(desktop.keymapChanged);
}

TEST(TypedCharacters, SurrogatesReturnsAndControlCharacters) {
    const struct {
        std::u16string units;
        std::vector<uint32_t> characters;
    } table[] = {
        {u"a\U0001F600", {'a', 0x1F600}},
        {u"\xD83D" u"b", {0xFFFD, 'b'}},           // a lone high surrogate
        {u"\xDE00", {0xFFFD}},                      // a lone low surrogate
        {u"\r\n\t\b\x1b", {'\n', '\n', '\t', '\b', 0x1b}},
        {u"\x01\x7f\x85x", {'x'}},                  // controls without a key
    };
    for (const auto& row : table) EXPECT_EQ(lnx::typedCharacters(row.units), row.characters);
}

}  // namespace
