// Typing on a private headless GNOME Shell, side by side with xdotool:
// 5,000 printable ASCII characters (a newline after every 60) by the agent
// (one `type` request, through mutter's RemoteDesktop session) and by
// `xdotool type` (XTEST into Xwayland, X clients only), each into its own
// xterm running `cat > file`: the request's time, the time until the last
// byte is in the file, characters delivered.
// Target: every character delivered.
#include <chrono>
#include <cstdio>

#include "gnome/witness.h"

using namespace testing_support;
using namespace gnome_witness;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string text() {
    std::string s;
    for (size_t i = 0; s.size() < 5000; ++i) {
        s += char(0x21 + i % 94);
        if (s.size() % 61 == 60) s += '\n';
    }
    return s;
}

void report(const char* who, const std::string& want, const std::string& got, double request, double delivered) {
    size_t same = 0;
    while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
    std::printf("%-8s %5zu of %zu bytes %s; request %.2f s, last byte after %.2f s (%.0f characters/s)\n", who,
                got.size(), want.size(), got == want ? "exact" : "NOT exact", request, delivered,
                want.size() / delivered);
}

}  // namespace

int main() {
    GnomeShell shell({.monitors = {{1920, 1080}}});
    if (!shell.ok()) return 1;
    std::string want = text();
    int status = 0;
    {
        XtermCat xterm(shell, "bench-agent");
        auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
        int id = 0;
        xterm.prime([&](const std::string& probe) { agent->request({{"id", ++id}, {"op", "type"}, {"text", probe}}); });
        auto start = Clock::now();
        agent->request({{"id", ++id}, {"op", "type"}, {"text", want}}, std::chrono::minutes(5));
        double request = since(start);
        std::string got = xterm.waitFor(want.size(), std::chrono::seconds(120));
        report("deskhand", want, got, request, since(start));
        if (got != want) status = 1;
    }
    {
        XtermCat xterm(shell, "bench-xdotool");
        TempDir scratch;
        std::string file = scratch.file("text", want);
        xterm.prime([&](const std::string& probe) { shell.run("xdotool type --delay 0 " + shellQuote(probe)); });
        auto start = Clock::now();
        shell.run("xdotool type --delay 0 --file " + shellQuote(file));
        double request = since(start);
        std::string got = xterm.waitFor(want.size(), std::chrono::seconds(120));
        report("xdotool", want, got, request, since(start));
    }
    return status;
}
