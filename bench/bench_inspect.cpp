// Median latency of app_at and element_at with twenty windows open, on a
// private X server with a window manager (and, for elements, a session bus
// and twenty GTK windows); then element_at and focused in real applications.
// Target: under 5 ms each. With a word as argument, only the real
// applications whose name holds it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/app_form.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

// The applications to measure: those whose name holds the command line's
// word, or all.
std::string only;
bool wanted(const std::string& name) { return only.empty() || name.find(only) != std::string::npos; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// element_at over the buttons of twenty GTK windows, on a screen with room
// for all of them side by side: a button under another window is not what
// the point is over.
void elementAt() {
    XServer x({.width = 2560, .height = 1600, .windowManager = true, .dbus = true});
    if (!x.ok()) return;
    std::vector<Box> buttons;
    for (int i = 0; i < 20; ++i) buttons.push_back(startGtkForm(x, "form-" + std::to_string(i)).widgets["button"]);
    auto agent = x.agent();
    std::vector<double> times;
    int found = 0;
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        const Box& b = buttons[i % buttons.size()];
        auto start = std::chrono::steady_clock::now();
        Json reply = agent->request({{"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}});
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply["element"].is_object() && reply["element"].value("role", "") == "AXButton") ++found;
    }
    std::printf("element_at over a button (20 GTK windows): median %.3f ms, p90 %.3f ms (%d of %d found a button)\n",
                median(times), percentile(times, 0.9), found, rounds);
    agent->closeStdin();
    agent->wait();
}

// element_at over the widgets and focused, in one real application.
struct AppRow {
    std::string name;
    double atMedian = 0, atP90 = 0, focusedMedian = 0, focusedP90 = 0;
    int found = 0, focusedFound = 0, rounds = 0;
    double waits = -1, calls = -1;  // per element_at, from the agent's trace
};

// With DESKHAND_AX_TRACE naming a file, the agent appends a line per lookup:
// its kind, then each wait on the bus as w<calls>@<µs>[…]. The mean waits
// and calls of the element_at lines since the file was emptied.
std::pair<double, double> traced(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    double lookups = 0, waits = 0, calls = 0;
    while (std::getline(in, line)) {
        if (!line.starts_with("element_at")) continue;
        ++lookups;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (word.size() > 1 && word[0] == 'w' && std::isdigit(static_cast<unsigned char>(word[1]))) {
                ++waits;
                calls += std::stod(word.substr(1));
            }
    }
    if (lookups == 0) return {-1, -1};
    return {waits / lookups, calls / lookups};
}

AppRow measureApp(const std::string& name, XServer& x, const std::vector<Box>& targets) {
    AppRow row{name};
    auto agent = x.agent();
    // Something to have the focus.
    x.run("xdotool mousemove " + std::to_string(targets[1].cx()) + " " + std::to_string(targets[1].cy()) + " click 1");
    // Applications register with the bus a little after they show.
    auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < ready &&
           !agent->request({{"op", "element_at"}, {"x", targets[1].cx()}, {"y", targets[1].cy()}})["element"].is_object())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char* trace = std::getenv("DESKHAND_AX_TRACE");
    if (trace && *trace) std::ofstream(trace, std::ios::trunc);
    std::vector<double> at, focus;
    row.rounds = 200;
    for (int i = 0; i < row.rounds; ++i) {
        const Box& b = targets[i % targets.size()];
        auto start = std::chrono::steady_clock::now();
        Json reply = agent->request({{"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}});
        at.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply["element"].is_object()) ++row.found;
        start = std::chrono::steady_clock::now();
        reply = agent->request({{"op", "focused"}});
        focus.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply["element"].is_object()) ++row.focusedFound;
    }
    if (trace && *trace) std::tie(row.waits, row.calls) = traced(trace);
    row.atMedian = median(at);
    row.atP90 = percentile(at, 0.9);
    row.focusedMedian = median(focus);
    row.focusedP90 = percentile(focus, 0.9);
    agent->closeStdin();
    agent->wait();
    return row;
}

std::vector<Box> formTargets(GtkForm& form) {
    return {form.widgets["button"], form.widgets["entry"], form.widgets["password"], form.widgets["area"]};
}

// Waits until the application has built its accessible tree: an element
// under the point (browsers build theirs once the session's accessibility is
// on, which the agent's first lookup turns on).
bool treeBuilt(XServer& x, const Box& at) {
    auto agent = x.agent();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        Json element = agent->request({{"op", "element_at"}, {"x", at.cx()}, {"y", at.cy()}})["element"];
        if (element.is_object() && element.value("role", "") != "AXWindow") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// A page of form controls, shown full screen so that page and screen
// coordinates agree; the controls' boxes.
const char* formPage = R"(<!doctype html><html><head><title>bench form</title></head><body style="margin:0">
<button style="position:absolute;left:20px;top:20px;width:200px;height:40px">Press me</button>
<input aria-label="Name" style="position:absolute;left:20px;top:100px;width:300px;height:30px">
<input type="password" aria-label="Secret" style="position:absolute;left:20px;top:160px;width:300px;height:30px">
<textarea aria-label="Notes" style="position:absolute;left:20px;top:220px;width:400px;height:150px"></textarea>
</body></html>)";
const std::vector<Box> pageTargets{{20, 20, 200, 40}, {20, 100, 300, 30}, {20, 160, 300, 30}, {20, 220, 400, 150}};

// Firefox ESR, Chromium and LibreOffice Writer, where installed.
void heavyApplications(std::vector<AppRow>& rows, const XServer::Options& options) {
    TempDir dir;
    std::string page = "file://" + dir.file("form.html", formPage);
    auto installed = [](const char* program) { return !run(std::string("command -v ") + program, {}, false).empty(); };
    // Chromium reads the session's accessibility when it starts: a lookup
    // first, as a host's would be.
    const struct {
        const char *name, *program, *command;
        bool lookupFirst;
    } browsers[] = {
        {"Firefox ESR", "firefox-esr", "exec firefox-esr --kiosk --new-instance --profile $DIR/firefox-esr ", false},
        {"Chromium", "chromium", "exec chromium --kiosk --no-sandbox --no-first-run --user-data-dir=$DIR/chromium ", true},
    };
    for (const auto& b : browsers) {
        if (!installed(b.program) || !wanted(b.name)) continue;
        XServer x(options);
        if (b.lookupFirst) x.agent()->request({{"op", "focused"}});
        run("mkdir -p " + dir.path() + "/" + b.program);
        std::string command = b.command;
        command.replace(command.find("$DIR"), 4, dir.path());
        x.spawn(command + page + " >/dev/null 2>&1");
        if (x.waitForWindow("bench form", 60000) && treeBuilt(x, pageTargets[0]))
            rows.push_back(measureApp(b.name, x, pageTargets));
    }
    if (installed("lowriter") && wanted("LibreOffice Writer")) {
        XServer x(options);
        x.spawn("exec env SAL_USE_VCLPLUGIN=gtk3 lowriter --norestore --nologo >/dev/null 2>&1");
        if (unsigned long window = x.waitForWindow("Writer", 60000)) {
            std::string id = std::to_string(window);
            x.run("xdotool windowsize --sync " + id + " 1000 700 windowmove --sync " + id + " 0 0");
            // The document, twice (what people point at), a tool bar, the menu bar.
            std::vector<Box> targets{{500, 400, 20, 20}, {400, 500, 20, 20}, {100, 80, 20, 20}, {20, 30, 20, 20}};
            if (treeBuilt(x, targets[0])) rows.push_back(measureApp("LibreOffice Writer", x, targets));
        }
    }
}

// element_at and focused in real applications: a GTK 3 form, a GTK 4 form, a
// Qt 5 form, Mousepad (GTK 3), GNOME Text Editor (GTK 4) and the heavier
// applications above.
void realApplications() {
    std::vector<AppRow> rows;
    const XServer::Options options{.width = 1280, .height = 800, .windowManager = true, .dbus = true};
    if (wanted("GTK 3 form")) {
        XServer x(options);
        GtkForm form = startGtkForm(x, "bench");
        if (form.widgets.size() == 4) rows.push_back(measureApp("GTK 3 form", x, formTargets(form)));
    }
    if (wanted("GTK 4 form")) {
        XServer x(options);
        GtkForm form = startFormProcess(x, "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk4_form.py bench");
        if (form.widgets.size() == 5) rows.push_back(measureApp("GTK 4 form", x, formTargets(form)));
    }
    if (wanted("Qt 5 form")) {
        XServer x(options);
        if (x.startAccessibilityBus()) {
            GtkForm form = startFormProcess(x, "exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "
                                               "/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/qt_form.py bench");
            if (form.widgets.size() == 5) rows.push_back(measureApp("Qt 5 form", x, formTargets(form)));
        }
    }
    if (wanted("Mousepad (GTK 3)")) {
        XServer x(options);
        x.spawn("exec mousepad");
        if (unsigned long window = x.waitForWindow("Mousepad$")) {
            std::string id = std::to_string(window);
            x.run("xdotool windowsize --sync " + id + " 600 450 windowmove --sync " + id + " 100 100");
            // The menu bar, the text view (twice: it is what people point at).
            std::vector<Box> targets{{120, 122, 20, 20}, {300, 300, 20, 20}, {400, 400, 20, 20}, {200, 450, 20, 20}};
            rows.push_back(measureApp("Mousepad (GTK 3)", x, targets));
        }
    }
    if (wanted("GNOME Text Editor")) {
        XServer x(options);
        x.spawn("exec gnome-text-editor --standalone");
        if (unsigned long window = x.waitForWindow("New Document|Text Editor")) {
            std::string id = std::to_string(window);
            x.run("xdotool windowsize --sync " + id + " 700 500 windowmove --sync " + id + " 300 200");
            // The header bar's title, the text view.
            std::vector<Box> targets{{600, 210, 20, 20}, {600, 450, 20, 20}, {500, 600, 20, 20}};
            rows.push_back(measureApp("GNOME Text Editor", x, targets));
        }
    }
    heavyApplications(rows, options);
    std::printf("\n%-18s %14s %12s %14s %12s %s\n", "application", "element_at p50", "p90", "focused p50", "p90",
                "(found)");
    for (const AppRow& r : rows)
        std::printf("%-18s %11.3f ms %9.3f ms %11.3f ms %9.3f ms (%d/%d elements, %d/%d focused)\n", r.name.c_str(),
                    r.atMedian, r.atP90, r.focusedMedian, r.focusedP90, r.found, r.rounds, r.focusedFound, r.rounds);
    for (const AppRow& r : rows)
        if (r.waits >= 0)
            std::printf("%-18s element_at: %.2f waits on the bus, %.1f calls\n", r.name.c_str(), r.waits, r.calls);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // Only the applications named.
        only = argv[1];
        realApplications();
        return 0;
    }
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    if (!x.ok()) return 1;
    // Twenty overlapping terminals across the screen.
    const int windows = 20;
    for (int i = 0; i < windows; ++i)
        x.spawn("exec xterm -T bench-" + std::to_string(i) + " -geometry 30x8+" + std::to_string(40 + i * 55) + "+" +
                std::to_string(40 + (i % 5) * 120));
    // Found by name is not yet shown: wait until each is viewable.
    for (int i = 0; i < windows; ++i)
        x.run("xdotool search --sync --onlyvisible --name '^bench-" + std::to_string(i) + "$'");

    auto agent = x.agent();
    const int rounds = 400;
    std::vector<double> over, bare;
    int found = 0;
    for (int i = 0; i < rounds; ++i) {
        // Over a window (a different one each time), and over the bare desktop.
        int wx = 60 + (i % windows) * 55, wy = 60 + ((i % windows) % 5) * 120;
        for (auto [px, py, into] : {std::tuple{wx, wy, &over}, std::tuple{1270, 790, &bare}}) {
            auto start = std::chrono::steady_clock::now();
            Json reply = agent->request({{"op", "app_at"}, {"x", px}, {"y", py}});
            into->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (into == &over && reply["app"].is_object()) ++found;
        }
    }
    std::printf("app_at over a window (%d windows): median %.3f ms, p90 %.3f ms (%d of %d found an owner)\n",
                windows, median(over), percentile(over, 0.9), found, rounds);
    std::printf("app_at over the bare desktop:        median %.3f ms, p90 %.3f ms\n", median(bare),
                percentile(bare, 0.9));
    agent->closeStdin();
    agent->wait();
    elementAt();
    realApplications();
}
