// Text with line breaks typed into a fresh GTK3 entry: each Return
// activates the entry and types nothing, and every other character must
// arrive exact from the first key on, off-keymap characters bound to spare
// keys included.
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "input_witness.h"

using namespace input_witness;

namespace {

// Characters no keymap here has: accented Latin, Greek, Cyrillic, CJK,
// kana, Hangul and emoji.
const std::u32string offKeymap =
    U"àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝßœŒ"
    U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩαβγδεζηθικλμνξοπρστυφχψω"
    U"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЫЭЮЯабвгдежзийклмнопрстуфхцчшщыэюя"
    U"漢字日本語中文光鳥花山川海空雨雪風月星火水木金土春夏秋冬名前東西南北"
    U"人口目耳手足心力刀工大小上下左右白黒赤青犬猫魚牛馬羊"
    U"かなひらがカナタチツテト한국어글문자가나다라마바사아차카"
    U"😀🎉👍🚀🌍✨🔥🌈🍀🎵";

// `length` characters drawn by `seed`, half ASCII and half off the keymap,
// with a line break every 50 to 60 or so.
std::u32string linesText(size_t length, unsigned seed) {
    const std::u32string ascii = U"the quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./";
    const std::u32string& rare = offKeymap;
    std::mt19937 random(seed);
    std::u32string text;
    size_t column = 0;
    while (text.size() < length) {
        char32_t c;
        if (column >= 50 && random() % 4 == 0) c = U'\n';
        else if (random() % 2) c = rare[random() % rare.size()];
        else c = ascii[random() % ascii.size()];
        column = c == U'\n' ? 0 : column + 1;
        text += c;
    }
    return text;
}

// What a one-line entry holds after the text: Return activates it.
std::string withoutBreaks(const std::u32string& text) {
    std::u32string kept;
    for (char32_t c : text)
        if (c != U'\n') kept += c;
    return utf8(kept);
}

// A fresh GTK form with its entry focused, telling the entry's text once
// it is idle after changes.
class FreshForm {
public:
    FreshForm(XServer& x, Child& agent)
        : app_(x.spawn("FORM_TEXT=idle exec /usr/bin/python3 " DESKHAND_SOURCE_DIR
                       "/tests/x11/apps/gtk_form.py 'deskhand lines'")) {
        EXPECT_TRUE(waitFor("ready")) << app_.stderrText();
        EXPECT_TRUE(waitFor("focus button"));
        expectOk(agent, {{"op", "key"}, {"keys", {"tab"}}});
        EXPECT_TRUE(waitFor("focus entry"));
    }
    ~FreshForm() {
        app_.kill(SIGTERM);
        app_.wait();
    }

    // Reads the form's lines until one equals `line` (or has come before).
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!seen_.count(line) && std::chrono::steady_clock::now() < deadline) {
            auto next = app_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!next) break;
            if (next->rfind("text ", 0) == 0) entry_ = Json::parse(next->substr(5)).get<std::string>();
            else seen_.insert(*next);
        }
        return seen_.count(line) > 0;
    }

    // Types the text in one request, reading the form meanwhile (it stops
    // on a full pipe otherwise); the entry's text once it equals `want`, or
    // when the time is up.
    std::string type(Child& agent, const std::u32string& text, const std::string& want) {
        agent.send({{"id", 1}, {"op", "type"}, {"text", utf8(text)}});
        Json reply = nullptr;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (reply.is_null() && std::chrono::steady_clock::now() < deadline) {
            waitFor("\n", std::chrono::milliseconds(20));
            if (auto line = agent.readLine(std::chrono::milliseconds(5))) reply = Json::parse(*line);
        }
        EXPECT_EQ(reply, (Json{{"id", 1}, {"ok", true}}));
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (entry_ != want && std::chrono::steady_clock::now() < deadline) waitFor("\n", std::chrono::milliseconds(500));
        return entry_;
    }

private:
    Child& app_;
    std::set<std::string> seen_;
    std::string entry_;
};

// Types into `windows` fresh windows, each with an agent of its own,
// `typings` texts of 400 characters one after the other (about 130
// different ones off the keymap, a line break every 50 or so), and checks
// that each entry holds exactly what was typed.
void typeIntoFreshEntries(XServer& x, unsigned windows, unsigned typings) {
    for (unsigned window = 0; window < windows; ++window) {
        auto agent = x.agent();
        FreshForm form(x, *agent);
        std::string want;
        for (unsigned typing = 0; typing < typings; ++typing) {
            std::u32string text = linesText(400, window * typings + typing);
            want += withoutBreaks(text);
            std::string got = form.type(*agent, text, want);
            EXPECT_TRUE(got == want) << "window " << window << ", text " << typing << ": " << difference(want, got);
        }
        EXPECT_EQ(held(x), "");
    }
}

// The window's first keys, and its first Return among them, come while
// spare keys are being bound for the first time.
TEST(X11Text, LinesWithManyCharactersOffTheKeymapArriveExactInFreshGtkEntries) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    typeIntoFreshEntries(x, 3, 1);
}

// Under load (label `x11-load`, run on its own), and a second text into
// the same entry: GTK lags behind the agent, and bound levels are bound
// again while it does.
TEST(X11TextUnderLoad, LinesWithManyCharactersOffTheKeymapArriveExactInFreshGtkEntries) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    CpuLoad load;
    typeIntoFreshEntries(x, 2, 2);
}

}  // namespace
