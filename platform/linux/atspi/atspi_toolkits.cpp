/*
 * Learns, per bus name, the process behind each accessibility application and the quirks of its
 * toolkit. It asks the bus daemon and the applications in one batch, and answers later questions
 * from those two tables. learn must run before pidOf, toolkitOf or ofProcess can know a name;
 * until then they give 0, a default Toolkit or nothing. Each table is cleared whole once it grows
 * past bound, and forget clears both.
 */
#include "platform/linux/atspi/atspi_toolkits.h"

#include <optional>

#include "platform/linux/atspi/atspi_batch.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

// Worked cases: "GTK" with "4.12" sets known, windowCoordinates, onlyMultiLineMarked and getAll.
// "gtk" with "3.24" sets only known and getAll. "Qt" with "5.15" sets known and
// onlyMultiLineMarked. Any other name is known with every quirk false.
Toolkit toolkitNamed(const std::string& name, const std::string& version) {
    // GTK 4 counts extents and hit tests from its window whatever is asked;
    // it and Qt mark multi-line edits and leave one-line ones unmarked.
    bool gtk = g_ascii_strcasecmp(name.c_str(), "gtk") == 0;
    bool gtk4 = gtk && version.starts_with("4.");
    bool qt = g_ascii_strcasecmp(name.c_str(), "qt") == 0;
    return {true, gtk4, gtk4 || qt, gtk};
}

// Every question for every application goes into one batch, so the wait is paid once. Asked keeps
// each application's indices into that batch, pointing into apps, which lives through the call.
void Applications::learn(const std::vector<Object>& apps, bool toolkits, Bus& bus, QuietList& quiet) {
    Batch batch(bus, quiet);
    struct Asked {
        const Object* app;
        std::optional<size_t> pid, toolkit, version;
    };
    std::vector<Asked> asked;
    for (const Object& app : apps) {
        if (quiet.quiet(app.bus)) continue;
        Asked a{&app, std::nullopt, std::nullopt, std::nullopt};
        // The process is asked of the bus daemon only once per name, since a unique name never
        // changes owner.
        if (!pids_.count(app.bus))
            a.pid = batch.add("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
        if (toolkits && !toolkitOf(app.bus).known) {
            a.toolkit = getProperty(batch, {app.bus, rootPath}, "org.a11y.atspi.Application", "ToolkitName");
            a.version = getProperty(batch, {app.bus, rootPath}, "org.a11y.atspi.Application", "Version");
        }
        // Applications with nothing to ask are dropped, so a call where everything is known
        // returns before issuing or waiting.
        if (a.pid || a.toolkit) asked.push_back(a);
    }
    if (asked.empty()) return;
    bool answered = batch.run();
    // The tables are cleared after the batch has run and before replies are stored, so what this
    // call learns is kept.
    if (pids_.size() > bound) pids_.clear();
    if (toolkits_.size() > bound) toolkits_.clear();
    for (const Asked& a : asked) {
        if (a.pid && batch.reply(*a.pid)) {
            guint32 pid = 0;
            g_variant_get(batch.reply(*a.pid), "(u)", &pid);
            pids_[a.app->bus] = static_cast<int32_t>(pid);
        }
        if (a.toolkit) {
            auto name = stringOf(batch.reply(*a.toolkit));
            auto version = stringOf(batch.reply(*a.version));
            // An application that can't tell is taken as it comes.
            if (!name || !version) {
                // A missing or non-string answer is taken as final only when every call came back;
                // the name is then marked known with default quirks. After a timeout the name
                // stays unknown and is asked again next time.
                if (answered) toolkits_[a.app->bus].known = true;
                continue;
            }
            toolkits_[a.app->bus] = toolkitNamed(*name, *version);
        }
    }
}

int32_t Applications::pidOf(const std::string& name) const {
    auto it = pids_.find(name);
    return it == pids_.end() ? 0 : it->second;
}

const Toolkit& Applications::toolkitOf(const std::string& name) const {
    static const Toolkit unknown;
    auto it = toolkits_.find(name);
    return it == toolkits_.end() ? unknown : it->second;
}

// Gives nothing for 0 or a negative pid, so 0, the value meaning unknown, never selects anything.
// Each match is addressed at the root path.
std::vector<Object> Applications::ofProcess(int32_t pid, const QuietList& quiet) const {
    std::vector<Object> known;
    if (pid <= 0) return known;
    for (const auto& [name, owner] : pids_)
        if (owner == pid && !quiet.quiet(name)) known.push_back({name, rootPath});
    return known;
}

// Keeps the order of apps and their own paths, checking each against the table rather than listing
// the table.
std::vector<Object> Applications::ofProcess(const std::vector<Object>& apps, int32_t pid,
                                            const QuietList& quiet) const {
    std::vector<Object> mine;
    for (const Object& app : apps)
        if (pidOf(app.bus) == pid && !quiet.quiet(app.bus)) mine.push_back(app);
    return mine;
}

void Applications::forget() {
    pids_.clear();
    toolkits_.clear();
}

}  // namespace platform::ax
