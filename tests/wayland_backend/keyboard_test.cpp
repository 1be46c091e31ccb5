// The Wayland backend's keyboard on a private headless sway: key chords and
// typed text, witnessed by a GTK window under Wayland and foot running cat.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"
#include "wayland/typing.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
namespace wl = platform::wayland;

// Types text the way the agent does: 16 UTF-16 units a key-down/key-up pair
// (never splitting a surrogate pair), with `pause` after each pair.
void typeText(const std::u16string& text, std::chrono::microseconds pause = std::chrono::milliseconds(12)) {
    for (size_t at = 0, n = 0; at < text.size(); at += n) {
        n = std::min<size_t>(16, text.size() - at);
        if (n == 16 && text[at + 15] >= 0xD800 && text[at + 15] <= 0xDBFF) n = 15;
        for (bool down : {true, false}) {
            auto event = wl::CGEventCreateKeyboardEvent(nullptr, 0, down);
            platform::CGEventKeyboardSetUnicodeString(*event, text.data() + at, n);
            wl::CGEventPost(platform::kCGHIDEventTap, *event);
        }
        if (pause.count()) std::this_thread::sleep_for(pause);
    }
}

void chord(uint16_t keycode, uint64_t flags) {
    for (bool down : {true, false}) {
        auto event = wl::CGEventCreateKeyboardEvent(nullptr, keycode, down);
        platform::CGEventSetFlags(*event, flags);
        wl::CGEventPost(platform::kCGHIDEventTap, *event);
    }
}

// Every core busy for the object's life.
class CpuLoad {
public:
    CpuLoad() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                while (!stop_) {
                }
            });
    }
    ~CpuLoad() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

class WaylandKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.ok());
        sway.useInThisProcess();
    }
    void TearDown() override { wl::disconnect(); }

    Sway sway;
};

// GTK's modifier bits.
constexpr int shift = 1, control = 4, alt = 8, super = 0x4000000;

TEST_F(WaylandKeyboard, ChordsPressTheirModifiersAroundTheKeyAndLeaveNothingHeld) {
    GtkWitness w(sway, "witness", "pointer", 200, 200, 300, 200);
    struct Case {
        uint16_t keycode;  // a macOS key position
        uint64_t flags;
        std::string seen;  // GTK's key-press line for the key itself
    };
    const Case cases[] = {
        {0, 0, "key a 0"},                                                       // a
        {0, platform::kCGEventFlagMaskShift, "key A " + std::to_string(shift)},  // Shift+a
        {18, platform::kCGEventFlagMaskShift, "key exclam " + std::to_string(shift)},  // Shift+1
        {8, platform::kCGEventFlagMaskControl, "key c " + std::to_string(control)},
        {1, platform::kCGEventFlagMaskControl | platform::kCGEventFlagMaskShift,
         "key S " + std::to_string(control | shift)},
        {11, platform::kCGEventFlagMaskAlternate, "key b " + std::to_string(alt)},
        {36, 0, "key Return 0"},
        {53, 0, "key Escape 0"},
        {123, 0, "key Left 0"},
        {122, 0, "key F1 0"},
    };
    for (const Case& c : cases) {
        chord(c.keycode, c.flags);
        // A plain key after it: nothing the chord pressed is still held.
        chord(9, 0);  // v
        EXPECT_TRUE(w.waitForLine(c.seen)) << c.seen << "\n" << w.log();
        EXPECT_TRUE(w.waitForLine("key v 0")) << "after " << c.seen << "\n" << w.log();
    }
    // Command is Super: sway passes it on when no binding takes it.
    chord(0, platform::kCGEventFlagMaskCommand);
    chord(9, 0);
    EXPECT_TRUE(w.waitFor([](const std::string& l) { return l.starts_with("key a ") && std::stoi(l.substr(6)) & super; }))
        << w.log();
    EXPECT_TRUE(w.waitForLine("key v 0")) << w.log();
}

TEST_F(WaylandKeyboard, MixedTextArrivesExactlyInAGtkTextViewUnderLoad) {
    GtkWitness w(sway, "witness", "text", 100, 100, 900, 600);
    std::u32string text = mixedText(5000);
    {
        CpuLoad load;
        typeText(utf16(text));
    }
    std::string want = utf8(text), got;
    // The view reports its whole text once typing has paused.
    w.waitFor(
        [&](const std::string& l) {
            if (!l.starts_with("text ")) return false;
            got = nlohmann::json::parse(l.substr(5)).get<std::string>();
            return got.size() >= want.size();
        },
        std::chrono::seconds(90));
    size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes; first difference at byte " << at
                             << ": got «" << got.substr(at > 20 ? at - 20 : 0, 80) << "»";
}

TEST_F(WaylandKeyboard, MixedTextArrivesExactlyInFootUnderLoad) {
    FootCat foot(sway, "foot-cat");
    std::u32string text = mixedText(5000);
    std::string want = utf8(text), got;
    {
        CpuLoad load;
        typeText(utf16(text));
        got = foot.waitFor(want.size());
    }
    EXPECT_EQ(got.size(), want.size());
    size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    auto hex = [](const std::string& s) {
        std::string out;
        char b[4];
        for (unsigned char c : s) snprintf(b, sizeof b, "%02x ", c), out += b;
        return out;
    };
    EXPECT_TRUE(got == want) << "first difference at byte " << at << ":\n got " << hex(got.substr(at, 24))
                             << "\nwant " << hex(want.substr(at, 24));
}

TEST_F(WaylandKeyboard, AChordAfterTextUsesTheBaseKeymapAgain) {
    // Typing swaps keymaps; afterwards a key position types what the base
    // layout puts there again.
    GtkWitness w(sway, "witness", "pointer", 200, 200, 300, 200);
    typeText(u"ж😀é");
    chord(0, 0);
    EXPECT_TRUE(w.waitForLine("key a 0")) << w.log();
}

TEST_F(WaylandKeyboard, NothingTypedIntoANewCompositorAfterTheOldOneDied) {
    FootCat before(sway, "foot-before");
    // The second compositor, reached through the same variables once the first is gone.
    Sway next;
    ASSERT_TRUE(next.ok());
    FootCat after(next, "foot-after");

    // A long text, one input sequence typed with the agent's pauses; the
    // compositor dies a little way into it and the next one takes its place
    // at once.
    std::u16string text(4000, u'x');
    std::thread killer([&] {
        before.waitFor(32, std::chrono::seconds(30));
        sway.kill();
        next.useInThisProcess();
    });
    wl::beginInputSequence();
    typeText(text, std::chrono::milliseconds(12));
    wl::endInputSequence();
    killer.join();
    // The next sequence goes to the new compositor.
    wl::beginInputSequence();
    typeText(u"NEW");
    wl::endInputSequence();
    EXPECT_EQ(after.waitFor(3, std::chrono::seconds(20)), "NEW");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(after.contents(), "NEW");
    EXPECT_GE(before.contents().size(), 32u);
    EXPECT_LT(before.contents().size(), text.size());
}

}  // namespace
