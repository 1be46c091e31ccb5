// Key chords and typed text on a real X server: chords as xev sees them,
// text as it arrives in xterm (through `cat > file`) and in a GTK3 entry,
// with one layout and with a second layout group active.
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "input_witness.h"

using namespace input_witness;

namespace {

// A line with every kind of character: ASCII punctuation, accented Latin,
// Greek, Cyrillic, CJK, Hangul, emoji (surrogate pairs), combining marks.
const std::string mixed =
    "Hello, w\xC3\xB6rld! \xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC \xC3\xB1\xC3\xA7\xC3\x9F "
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
    "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 "
    "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA \xED\x95\x9C\xEA\xB8\x80 "
    "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
    "e\xCC\x81 a\xCC\x88\xCC\xA3 \xE2\x82\xAC\xE2\x84\xA2 "
    "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./ 0123456789";

struct Keystroke {
    std::string type;
    std::string keysym;
    unsigned state;
};

std::vector<Keystroke> keystrokes(const std::vector<Event>& events) {
    std::vector<Keystroke> result;
    for (const auto& e : events)
        if (e.type == "KeyPress" || e.type == "KeyRelease") result.push_back({e.type, e.keysym, e.state & 0xff});
    return result;
}

std::string describe(const std::vector<Keystroke>& keys) {
    std::string s;
    for (const auto& k : keys) s += k.type + " " + k.keysym + " state " + std::to_string(k.state) + "\n";
    return s;
}

bool operator==(const Keystroke& a, const Keystroke& b) {
    return a.type == b.type && a.keysym == b.keysym && a.state == b.state;
}

// The key events of one chord as a window sees them: the modifiers pressed
// in order, the key, then everything released in reverse.
std::vector<Keystroke> chordStrokes(const std::vector<std::string>& modifiers, const std::string& key,
                                    unsigned state) {
    std::vector<Keystroke> result;
    unsigned soFar = 0;
    const std::map<std::string, unsigned> bits = {
        {"Control_L", 0x4}, {"Alt_L", 0x8}, {"Shift_L", 0x1}, {"Super_L", 0x40}};
    for (const auto& m : modifiers) {
        result.push_back({"KeyPress", m, soFar});
        soFar |= bits.at(m);
    }
    result.push_back({"KeyPress", key, state});
    result.push_back({"KeyRelease", key, state});
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
        result.push_back({"KeyRelease", *m, soFar});
        soFar &= ~bits.at(*m);
    }
    return result;
}

size_t releases(const std::vector<Event>& events) { return count(events, "KeyRelease"); }

TEST(X11Keys, ChordsPressRealModifierKeysAndLeaveNothingDown) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    const struct {
        Json keys;
        std::vector<std::string> modifiers;
        std::string key;
        unsigned state;  // while the key is down
    } cases[] = {
        {{"ctrl", "shift", "a"}, {"Control_L", "Shift_L"}, "A", 0x5},
        {{"cmd", "c"}, {"Super_L"}, "c", 0x40},
        {{"alt", "x"}, {"Alt_L"}, "x", 0x8},
        {{"shift", "cmd", "alt", "ctrl", "tab"}, {"Control_L", "Alt_L", "Shift_L", "Super_L"}, "ISO_Left_Tab", 0x4d},
        {{"fn", "f5"}, {}, "F5", 0},
        {{"A"}, {}, "a", 0},
        {{"enter"}, {}, "Return", 0},
        {{"forwarddelete"}, {}, "Delete", 0},
        {{"backspace"}, {}, "BackSpace", 0},
        {{"`"}, {}, "grave", 0},
        {{"left"}, {}, "Left", 0},
        {{"pagedown"}, {}, "Next", 0},
        {{"f12"}, {}, "F12", 0},
    };
    for (const auto& c : cases) {
        expectOk(*agent, {{"op", "key"}, {"keys", c.keys}});
        size_t want = c.modifiers.size() + 1;
        auto events = xev.until([&](const auto& e) { return releases(e) == want; });
        EXPECT_EQ(keystrokes(events), chordStrokes(c.modifiers, c.key, c.state))
            << c.keys.dump() << "\n" << describe(keystrokes(events));
        // The key is held 15 ms, by the server's clock.
        long down = -1, up = -1;
        for (const auto& e : events) {
            if (e.keysym == c.key && e.type == "KeyPress") down = e.time;
            if (e.keysym == c.key && e.type == "KeyRelease") up = e.time;
        }
        EXPECT_GE(up - down, 14) << c.keys.dump();
        EXPECT_EQ(held(x), "") << c.keys.dump();
    }
    // A failed chord presses nothing.
    EXPECT_EQ(agent->request({{"id", 1}, {"op", "key"}, {"keys", {"ctrl", "bogus"}}})["error"], "Unknown key bogus");
    EXPECT_TRUE(keystrokes(xev.collect(std::chrono::milliseconds(300))).empty());
}

TEST(X11Keys, AModifierAlreadyHeldIsLeftToItsHolder) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    x.run("xdotool keydown Shift_L");
    xev.until([](const auto& e) { return count(e, "KeyPress") == 1; });
    expectOk(*agent, {{"op", "key"}, {"keys", {"shift", "ctrl", "a"}}});
    auto events = xev.until([](const auto& e) { return releases(e) == 2; });
    EXPECT_EQ(keystrokes(events), (std::vector<Keystroke>{{"KeyPress", "Control_L", 0x1},
                                                          {"KeyPress", "A", 0x5},
                                                          {"KeyRelease", "A", 0x5},
                                                          {"KeyRelease", "Control_L", 0x5}}))
        << describe(keystrokes(events));
    // Still the holder's.
    EXPECT_NE(held(x).find("key[50]=down"), std::string::npos);
    x.run("xdotool keyup Shift_L");
    EXPECT_EQ(held(x), "");
}

TEST(X11Keys, KeyNamesArePositionsNotCharacters) {
    XServer x;
    ASSERT_TRUE(x.ok());
    // On a German layout the key in the US "y" position types z.
    x.run("setxkbmap -layout de");
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    const struct {
        const char* name;
        const char* keysym;
    } cases[] = {{"y", "z"}, {"z", "y"}, {"a", "a"}, {";", "odiaeresis"}, {"-", "ssharp"}};
    for (const auto& c : cases) {
        expectOk(*agent, {{"op", "key"}, {"keys", {c.name}}});
        auto events = xev.until([](const auto& e) { return releases(e) == 1; });
        EXPECT_EQ(keystrokes(events),
                  (std::vector<Keystroke>{{"KeyPress", c.keysym, 0}, {"KeyRelease", c.keysym, 0}}))
            << c.name << "\n" << describe(keystrokes(events));
    }
}

// Starts xterm running `cat > file`, with the pointer on it (no window
// manager: the keyboard follows the pointer).
Child& catTerminal(XServer& x, Child& agent, const std::string& file) {
    Child& term = x.spawn("LC_ALL=C.UTF-8 exec xterm -u8 -T deskhand-cat -geometry 120x20+0+0 -e sh -c 'cat > " +
                          file + "'");
    EXPECT_NE(x.waitForWindow("deskhand-cat"), 0ul);
    expectOk(agent, {{"op", "move"}, {"x", 200}, {"y", 100}});
    return term;
}

// Types the texts, one request each, ends cat's input, and returns what cat
// wrote. stopFor: xterm is stopped while the first text is sent, for that long.
std::string typedIntoXterm(XServer& x, Child& agent, const std::vector<std::string>& texts,
                           std::chrono::milliseconds stopFor = {}) {
    TempDir dir;
    std::string file = dir.path() + "/typed.txt";
    Child& term = catTerminal(x, agent, file);
    // A mapped xterm may still drop keys while it starts: type a line now
    // and then until one has gone through to cat. Every such line comes
    // before the texts, and only they hold "ready\n".
    auto nextTry = std::chrono::steady_clock::now();
    waitUntil("xterm to pass a first line to cat", std::chrono::seconds(30), [&] {
        if (std::chrono::steady_clock::now() >= nextTry) {
            expectOk(agent, {{"op", "type"}, {"text", "ready\n"}});
            nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
        return !readFile(file).empty();
    });
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0 || stopFor.count() == 0) {
            expectOk(agent, {{"op", "type"}, {"text", texts[i]}});
            continue;
        }
        ::kill(term.pid(), SIGSTOP);
        agent.send({{"id", 1}, {"op", "type"}, {"text", texts[i]}});
        std::this_thread::sleep_for(stopFor);
        ::kill(term.pid(), SIGCONT);
        auto line = agent.readLine(std::chrono::seconds(120));
        EXPECT_TRUE(line) << "no reply to the text typed while xterm was stopped";
        if (line) {
            EXPECT_EQ(Json::parse(*line), (Json{{"id", 1}, {"ok", true}}));
        }
    }
    expectOk(agent, {{"op", "key"}, {"keys", {"ctrl", "d"}}});
    EXPECT_GE(term.wait(std::chrono::seconds(20)), 0) << "cat did not end";
    EXPECT_EQ(held(x), "");
    std::string typed = readFile(file);
    size_t ready = typed.rfind("ready\n");
    EXPECT_NE(ready, std::string::npos) << "xterm took no keys";
    return ready == std::string::npos ? typed : typed.substr(ready + 6);
}

std::string typedIntoXterm(XServer& x, const std::vector<std::string>& texts) {
    auto agent = x.agent();
    return typedIntoXterm(x, *agent, texts);
}

// The keymap as xmodmap shows it once it equals `want`, or after 20 seconds.
std::string keymapBecoming(const XServer& x, const std::string& want) {
    std::string now;
    waitUntil("the keymap to be as it was", std::chrono::seconds(20), [&] { return (now = x.run("xmodmap -pke")) == want; });
    return now;
}

TEST(X11Text, MixedTextArrivesExactlyInXterm) {
    XServer x;
    ASSERT_TRUE(x.ok());
    // The emoji's two UTF-16 units would be the 16th and 17th of a chunk.
    std::string straddling = "123456789012345\xF0\x9F\x98\x80|\n";
    std::string expected = mixed + "\ttab\nsecond line\n" + straddling + mixed + "\n";
    EXPECT_EQ(typedIntoXterm(x, {mixed + "\ttab\nsecond line\r", straddling, mixed + "\n"}), expected);
}

// Text goes out 16 units at a time with a 12 ms pause after each chunk,
// counted from when the chunk went to the server: the pauses still keep the
// chunks apart on the server's clock. Only their sum is held to it, loosely:
// a server that reads late may take two chunks close together.
TEST(X11Text, ThePausesAfterChunksKeepThemApartOnTheServer) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    // 20 chunks of letters on the keymap: a press and a release each.
    std::string text;
    for (int i = 0; i < 320; ++i) text += static_cast<char>('a' + i % 16);
    expectOk(*agent, {{"op", "type"}, {"text", text}});
    auto events = only(xev.until([](const auto& e) { return count(e, "KeyRelease") == 320; }, std::chrono::seconds(30)),
                       {"KeyPress", "KeyRelease"});
    ASSERT_EQ(events.size(), 640u) << describe(events);
    for (size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i].keysym, std::string(1, static_cast<char>('a' + i / 2 % 16))) << i;
    // From the last key of the first chunk to the first of the last: 19
    // pauses of 12 ms, at least half of that however late the server read.
    EXPECT_GE(events[608].time - events[31].time, 19 * 12 / 2) << describe(events);
}

TEST(X11Text, MixedTextArrivesExactlyInXtermWithASecondGroupActive) {
    XServer x;
    ASSERT_TRUE(x.ok());
    x.run("setxkbmap -layout us,ru");
    lockGroup(x, 1);
    ASSERT_EQ(activeGroup(x), 1);
    std::string text = mixed + "\t\xD0\xAF\xD0\xB7\xD1\x8B\xD0\xBA\n" + mixed + "\n";
    EXPECT_EQ(typedIntoXterm(x, {text}), text);
}

TEST(X11Text, ManyDifferentCharactersArriveInXterm) {
    XServer x;
    ASSERT_TRUE(x.ok());
    // 400 different CJK characters: more than spare keycodes can hold at
    // once, so bound keys are bound again to other characters on the way.
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
        if ((c - 0x4E00) % 50 == 49) text += "\n";
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(typedIntoXterm(x, {text, text}), text + text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(X11Text, TypingLeavesTheKeymapAsItWas) {
    XServer x;
    ASSERT_TRUE(x.ok());
    std::string before = x.run("xmodmap -pke");
    auto agent = x.agent();
    typedIntoXterm(x, *agent, {mixed + "\n"});
    // The agent restores its bindings once no text has come for a while.
    EXPECT_EQ(keymapBecoming(x, before), before);
    EXPECT_EQ(x.run("xprop -root | grep -c _DESKHAND_KEYS_ || true"), "0\n");
}

TEST(X11Text, WhatAKilledAgentLeftBoundTheNextOneRestores) {
    XServer x;
    ASSERT_TRUE(x.ok());
    std::string before = x.run("xmodmap -pke");
    {
        auto agent = x.agent();
        expectOk(*agent, {{"op", "type"}, {"text", "\xCE\xBB\xE6\xBC\xA2\xF0\x9F\x98\x80"}});
        agent->kill(SIGKILL);
        agent->wait();
    }
    // Left bound, and recorded on the root window.
    EXPECT_NE(x.run("xmodmap -pke"), before);
    EXPECT_EQ(x.run("xprop -root | grep -c _DESKHAND_KEYS_ || true"), "1\n");
    // The next agent's first input restores it.
    auto next = x.agent();
    expectOk(*next, {{"op", "move"}, {"x", 10}, {"y", 10}});
    EXPECT_EQ(keymapBecoming(x, before), before);
    EXPECT_EQ(x.run("xprop -root | grep -c _DESKHAND_KEYS_ || true"), "0\n");
}

// The GTK form, started and with its entry focused; `environment` goes
// before its command line ("FORM_TEXT=idle ").
struct Form {
    explicit Form(Child& app) : app(app) {}
    Form(XServer& x, Child& agent, const std::string& environment = "")
        : app(x.spawn(environment + "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR
                                    "/tests/x11/apps/gtk_form.py 'deskhand form'")) {
        EXPECT_TRUE(waitFor("ready")) << app.stderrText();
        EXPECT_TRUE(waitFor("focus button"));
        expectOk(agent, {{"op", "key"}, {"keys", {"tab"}}});
        EXPECT_TRUE(waitFor("focus entry"));
    }
    // Reads lines until one equals `line` (or has already come).
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!seen.count(line) && std::chrono::steady_clock::now() < deadline) {
            auto next = app.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!next) break;
            // The entry's texts are kept as the last only: thousands of long
            // ones would slow the test down until the form stalls on its pipe.
            if (next->rfind("text ", 0) == 0) entry = Json::parse(next->substr(5)).get<std::string>();
            else seen.insert(*next);
        }
        return seen.count(line) > 0;
    }
    // Waits until the entry holds the text; the entry's text at the end.
    std::string waitForText(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (entry != text && std::chrono::steady_clock::now() < deadline)
            waitFor("\n", std::chrono::milliseconds(500));
        return entry;
    }
    Child& app;
    std::set<std::string> seen;
    std::string entry;
};

void typeIntoGtk(XServer& x) {
    auto agent = x.agent();
    Form form(x, *agent);
    expectOk(*agent, {{"op", "type"}, {"text", mixed}});
    EXPECT_EQ(form.waitForText(mixed), mixed);
    // Tab and Return are keys: Tab moves on to the next entry.
    expectOk(*agent, {{"op", "type"}, {"text", "\t"}});
    EXPECT_TRUE(form.waitFor("focus password"));
    EXPECT_EQ(held(x), "");
}

TEST(X11Text, MixedTextArrivesExactlyInAGtkEntry) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    typeIntoGtk(x);
}

TEST(X11Text, ManyDifferentCharactersArriveInAGtkEntry) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    Form form(x, *agent);
    // 200 different CJK characters: bound keys are bound again to other
    // characters on the way.
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    agent->send({{"id", 1}, {"op", "type"}, {"text", text}});
    // The form writes the whole entry on every change: read it while the
    // agent types, or the form stops on a full pipe.
    std::optional<std::string> reply;
    waitUntil("the reply to a 200-character type", std::chrono::seconds(60), [&] {
        form.waitFor("\n", std::chrono::milliseconds(20));
        return bool(reply = agent->readLine(std::chrono::milliseconds(5)));
    }, std::chrono::milliseconds(0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Json::parse(*reply), (Json{{"id", 1}, {"ok", true}}));
    EXPECT_EQ(form.waitForText(text), text);
    EXPECT_EQ(held(x), "");
}

// `length` characters, about half of them ASCII words and the others
// drawn from `distinct` different characters no keymap here has (CJK,
// accented Latin, emoji), so that spare levels are bound again and again;
// lines of at most 60 characters, or spaces instead of line breaks for a
// one-line entry.
std::string rebindingText(size_t length, int distinct, bool lines) {
    std::vector<char32_t> rare;
    const char32_t others[] = {U'\u00E0', U'\u00E9', U'\u00EE', U'\u00F5', U'\u00FC', U'\u00F1', U'\u00E7',
                               U'\u00DF', U'\u00F8', U'\u00E5', U'\U0001F600', U'\U0001F389', U'\U0001F44D',
                               U'\U0001F680', U'\U0001F30D'};
    for (char32_t c : others) rare.push_back(c);
    for (char32_t c = 0x4E00; rare.size() < static_cast<size_t>(distinct); c += 3) rare.push_back(c);
    const std::string ascii = "the quick brown fox jumps over lazy dogs 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./";
    std::mt19937 random(11);
    std::string text;
    size_t count = 0, column = 0;
    while (count < length) {
        std::string c;
        if (lines && count + 1 == length) c = "\n";
        else if (column >= 60 && count + 1 < length) c = lines ? "\n" : " ";
        else if (random() % 2) c = utf8(std::u32string(1, rare[random() % rare.size()]));
        else c = std::string(1, ascii[random() % ascii.size()]);
        column = c == "\n" || c == " " ? 0 : column + 1;
        text += c;
        ++count;
    }
    return text;
}

// Sends one type request and reads the form's lines while the agent types
// (the form stops on a full pipe otherwise); the agent's reply.
Json typeReading(Child& agent, Form& form, const std::string& text, std::chrono::seconds timeout) {
    agent.send({{"id", 1}, {"op", "type"}, {"text", text}});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        form.waitFor("\n", std::chrono::milliseconds(20));
        if (auto reply = agent.readLine(std::chrono::milliseconds(5))) return Json::parse(*reply);
    }
    ADD_FAILURE() << "no reply to the type request in " << timeout.count() << " s";
    return nullptr;
}

// How long typing thousands of characters may take: GTK redraws the whole
// entry on every key, and under three times as many busy loops as cores
// 5,000 characters took more than 4 minutes. Below the ctest limit of
// these tests with the 2 minutes for the text to show.
constexpr std::chrono::seconds typingLimit{600};

// Types into the GTK entry and checks that exactly the text arrived.
void typeManyIntoGtk(XServer& x, const std::string& text) {
    auto agent = x.agent();
    Form form(x, *agent, "FORM_TEXT=idle ");
    EXPECT_EQ(typeReading(*agent, form, text, typingLimit), (Json{{"id", 1}, {"ok", true}}));
    std::string got = form.waitForText(text, std::chrono::seconds(120));
    EXPECT_TRUE(got == text) << difference(text, got);
    EXPECT_EQ(held(x), "");
}

void typeManyIntoXterm(XServer& x, const std::string& text) {
    std::string got = typedIntoXterm(x, {text});
    EXPECT_TRUE(got == text) << difference(text, got);
}

// 5,000 characters, 300 of them different and not on the keymap: four
// times as many as spare levels. GTK falls behind the agent as its entry
// grows, and must still look every key up with the binding it was typed
// with.
TEST(X11Text, ThousandsOfCharactersWithHundredsOffTheKeymapArriveInAGtkEntry) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    typeManyIntoGtk(x, rebindingText(5000, 300, false));
}

// The same into a Qt5 line edit (xkbcommon's keymap, core key events).
TEST(X11Text, ThousandsOfCharactersWithHundredsOffTheKeymapArriveInAQtLineEdit) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    Form form(x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/qt_line_edit.py 'deskhand qt form'"));
    ASSERT_TRUE(form.waitFor("ready")) << form.app.stderrText();
    std::string text = rebindingText(5000, 300, false);
    EXPECT_EQ(typeReading(*agent, form, text, typingLimit), (Json{{"id", 1}, {"ok", true}}));
    std::string got = form.waitForText(text, std::chrono::seconds(120));
    EXPECT_TRUE(got == text) << difference(text, got);
}

TEST(X11Text, ThousandsOfCharactersWithHundredsOffTheKeymapArriveInXterm) {
    XServer x;
    ASSERT_TRUE(x.ok());
    typeManyIntoXterm(x, rebindingText(5000, 300, true));
}

// A client that reads nothing for seconds, far longer than any fixed delay:
// no bound level may change before it has read the keys that used it.
TEST(X11Text, BoundLevelsWaitForAClientThatStoppedReading) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    std::string before = x.run("xmodmap -pke");
    auto agent = x.agent();
    Form form(x, *agent);
    std::string text = rebindingText(600, 200, false);
    ::kill(form.app.pid(), SIGSTOP);
    agent->send({{"id", 1}, {"op", "type"}, {"text", text}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::kill(form.app.pid(), SIGCONT);
    Json reply = nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (reply.is_null() && std::chrono::steady_clock::now() < deadline) {
        form.waitFor("\n", std::chrono::milliseconds(20));
        if (auto line = agent->readLine(std::chrono::milliseconds(5))) reply = Json::parse(*line);
    }
    EXPECT_EQ(reply, (Json{{"id", 1}, {"ok", true}}));
    std::string got = form.waitForText(text, std::chrono::seconds(60));
    EXPECT_TRUE(got == text) << difference(text, got);
    EXPECT_EQ(keymapBecoming(x, before), before);
}

// xterm lists no ping; it answers the resource editor's request, and no
// bound level may change before it has answered for the keys that used it.
TEST(X11Text, BoundLevelsWaitForAnXtermThatStoppedReading) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    std::string text = rebindingText(600, 200, true);
    std::string got = typedIntoXterm(x, *agent, {text}, std::chrono::seconds(2));
    EXPECT_TRUE(got == text) << difference(text, got);
}

// xev answers neither the ping nor the resource editor's request: it is
// given a few seconds for a first answer, then typed to with the fixed
// delays alone, not waited for again and again.
TEST(X11Text, AClientThatAnswersNoCheckIsNotWaitedForAgainAndAgain) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    std::string text = rebindingText(400, 200, false);
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    auto keys = [](const std::vector<Event>& events) {
        static const std::set<std::string> modifiers = {"Shift_L", "Shift_R", "ISO_Level3_Shift", "Mode_switch"};
        return std::count_if(events.begin(), events.end(),
                             [](const Event& e) { return e.type == "KeyPress" && !modifiers.count(e.keysym); });
    };
    agent->send({{"id", 1}, {"op", "type"}, {"text", text}});
    // Read while the agent types: xev stops on a full pipe.
    auto events = xev.until([&](const auto& e) { return keys(e) >= static_cast<long>(characters); },
                            std::chrono::seconds(90));
    EXPECT_EQ(keys(events), static_cast<long>(characters));
    auto reply = agent->readLine(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(Json::parse(*reply), (Json{{"id", 1}, {"ok", true}}));
}

// A client busy without reading events for longer than a read check is
// waited for (as a Qt line edit holding thousands of characters is on a
// loaded machine) is still waited for while it uses the processor.
TEST(X11Text, AClientBusyForLongerThanTheCheckTimeoutIsStillWaitedFor) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    Form form(x, *agent, "FORM_TEXT=idle FORM_BUSY=100:20 ");
    std::string text = rebindingText(600, 200, false);
    EXPECT_EQ(typeReading(*agent, form, text, std::chrono::seconds(120)), (Json{{"id", 1}, {"ok", true}}));
    std::string got = form.waitForText(text, std::chrono::seconds(60));
    EXPECT_TRUE(got == text) << difference(text, got);
}

// Nor are bindings restored while the client hasn't read the keys.
TEST(X11Text, BindingsStayUntilAStoppedClientHasReadTheKeys) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    std::string before = x.run("xmodmap -pke");
    auto agent = x.agent();
    Form form(x, *agent);
    std::string text = "\xCE\xBB\xE6\xBC\xA2\xF0\x9F\x98\x80 ok";
    ::kill(form.app.pid(), SIGSTOP);
    expectOk(*agent, {{"op", "type"}, {"text", text}});
    // Well past the restore delay: the bindings are still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(x.run("xmodmap -pke"), before);
    ::kill(form.app.pid(), SIGCONT);
    EXPECT_EQ(form.waitForText(text), text);
    EXPECT_EQ(keymapBecoming(x, before), before);
}

// Under load (label `x11-load`, run on its own): 2,000 characters with 200
// different ones off the keymap, still more than the spare levels hold.
TEST(X11TextUnderLoad, HundredsOfCharactersOffTheKeymapArriveInAGtkEntry) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    CpuLoad load;
    typeManyIntoGtk(x, rebindingText(2000, 200, false));
}

TEST(X11TextUnderLoad, HundredsOfCharactersOffTheKeymapArriveInXterm) {
    XServer x;
    ASSERT_TRUE(x.ok());
    CpuLoad load;
    typeManyIntoXterm(x, rebindingText(2000, 200, true));
}

TEST(X11Text, MixedTextArrivesExactlyInAGtkEntryWithASecondGroupActive) {
    XServer x({.windowManager = true});
    ASSERT_TRUE(x.ok());
    x.run("setxkbmap -layout us,ru");
    lockGroup(x, 1);
    ASSERT_EQ(activeGroup(x), 1);
    typeIntoGtk(x);
    EXPECT_EQ(activeGroup(x), 1);
}

}  // namespace
