// Typing throughput and correctness on a real X server: 5,000 mixed
// characters typed by the agent and by `xdotool type` (its default 12 ms
// delay), each into its own xterm running `cat > file`, on the same private
// Xvfb, side by side. Target: every character arrives, and at least 8× the
// speed of xdotool.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xserver.h"

using namespace testing_support;

namespace {

// 5,000 characters, one code point each: ASCII words and punctuation,
// accented Latin, Greek, Cyrillic, CJK, Hangul and emoji, a line feed about
// every 60 (a terminal line holds at most 4,095 bytes).
std::u32string benchText() {
    const std::u32string pools[] = {
        U"The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
        U"àéîõüñçßÀÉÎÕÜÑÇøåæœ",
        U"ΑΒΓΔΕΖΗΘαβγδεζηθλμνξπρστφχψω",
        U"АБВГДЕЖЗабвгдежзийклмнопрстуфхцчшщыэюя",
        U"漢字日本語中文かなカナ한국어글",
        U"😀🎉👍🚀🌍❤✨🔥",
    };
    const int weights[] = {60, 10, 8, 8, 8, 6};
    std::mt19937 random(20240611);
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    std::u32string text;
    int column = 0;
    while (text.size() < 5000) {
        if (column >= 60 && text.size() < 4999) {
            text += U'\n';
            column = 0;
            continue;
        }
        const std::u32string& pool = pools[pick(random)];
        text += pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
        ++column;
    }
    text.back() = U'\n';
    return text;
}

// The code points of UTF-8 text (ill-formed bytes skipped).
std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) {
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += static_cast<size_t>(n);
    }
    return out;
}

// How many characters of `sent` arrived, in order: the longest common
// subsequence of the two.
size_t arrived(const std::u32string& sent, const std::u32string& got) {
    std::vector<size_t> row(got.size() + 1, 0), next(got.size() + 1, 0);
    for (size_t i = 1; i <= sent.size(); ++i) {
        for (size_t j = 1; j <= got.size(); ++j)
            next[j] = sent[i - 1] == got[j - 1] ? row[j - 1] + 1 : std::max(row[j], next[j - 1]);
        std::swap(row, next);
    }
    return row[got.size()];
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    double seconds = 0;
    size_t arrived = 0;
    bool exact = false;
};

// An xterm running `cat > file`, with the keyboard on it (no window manager:
// the keyboard follows the pointer). Returns once a first line has gone
// through, typed by `probe`.
Child& catTerminal(XServer& x, const std::string& title, const std::string& file,
                   const std::function<void()>& probe) {
    Child& term = x.spawn("LC_ALL=C.UTF-8 exec xterm -u8 -T " + title + " -geometry 100x30+0+0 -e sh -c 'cat > " +
                          file + "'");
    x.waitForWindow(title);
    x.run("xdotool mousemove 200 150");
    for (int i = 0; i < 200 && readFile(file).empty(); ++i) {
        if (i % 50 == 0) probe();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return term;
}

Result finish(XServer& x, Child& term, const std::string& file, size_t probeLength, const std::u32string& text,
              double seconds) {
    x.run("xdotool key ctrl+d");
    term.wait(std::chrono::seconds(60));
    std::u32string got = codePoints(readFile(file));
    got.erase(0, std::min(probeLength, got.size()));
    Result r;
    r.seconds = seconds;
    r.exact = got == text;
    r.arrived = r.exact ? text.size() : arrived(text, got);
    return r;
}

Result byAgent(XServer& x, const TempDir& dir, const std::u32string& text) {
    std::string file = dir.path() + "/agent.txt";
    auto agent = x.agent();
    auto type = [&](const std::string& t) { agent->request({{"op", "type"}, {"text", t}}); };
    Child& term = catTerminal(x, "bench-agent", file, [&] { type("ready\n"); });
    size_t probe = codePoints(readFile(file)).size();
    auto start = std::chrono::steady_clock::now();
    Json reply = agent->request({{"id", 1}, {"op", "type"}, {"text", utf8(text)}}, std::chrono::seconds(300));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reply != Json{{"id", 1}, {"ok", true}}) std::printf("agent replied %s\n", reply.dump().c_str());
    return finish(x, term, file, probe, text, seconds);
}

Result byXdotool(XServer& x, const TempDir& dir, const std::u32string& text) {
    std::string file = dir.path() + "/xdotool.txt";
    std::string input = dir.file("text.txt", utf8(text));
    Child& term = catTerminal(x, "bench-xdotool", file, [&] { x.run("xdotool type 'ready\n'"); });
    size_t probe = codePoints(readFile(file)).size();
    auto start = std::chrono::steady_clock::now();
    x.run("xdotool type --file " + input);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return finish(x, term, file, probe, text, seconds);
}

}  // namespace

int main() {
    std::u32string text = benchText();
    TempDir dir;
    XServer x;
    if (!x.ok()) {
        std::printf("no X server\n");
        return 1;
    }
    Result agent = byAgent(x, dir, text);
    Result xdotool = byXdotool(x, dir, text);
    auto line = [&](const char* who, const Result& r) {
        std::printf("%-22s %8.2f s %8.0f chars/s   arrived %4zu of %zu%s\n", who, r.seconds,
                    text.size() / r.seconds, r.arrived, text.size(), r.exact ? " (exact)" : "");
    };
    // The protocol's own pauses: 12 ms for every chunk of 16 UTF-16 units
    // (15 where a surrogate pair would straddle the cut).
    size_t units = 0, chunks = 0, inChunk = 0;
    for (char32_t c : text) {
        size_t n = c >= 0x10000 ? 2 : 1;
        if (inChunk + n > 16) {
            ++chunks;
            inChunk = 0;
        }
        inChunk += n;
        units += n;
    }
    if (inChunk) ++chunks;
    std::printf("typing %zu mixed characters (%zu UTF-16 units, %zu chunks: %.2f s of pauses) into xterm\n"
                "(cat > file), same display and text\n",
                text.size(), units, chunks, chunks * 0.012);
    line("deskhand type", agent);
    line("xdotool type (12 ms)", xdotool);
    double ratio = xdotool.seconds / agent.seconds;
    std::printf("deskhand is %.2fx the speed of xdotool; target: every character and >= 8x: %s\n", ratio,
                agent.exact && ratio >= 8 ? "met" : "missed");
    return agent.exact ? 0 : 1;
}
