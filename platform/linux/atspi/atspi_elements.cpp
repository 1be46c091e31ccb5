// Accessibility elements on Linux desktops, through AT-SPI.
//
// The element at a point is looked for only inside the top-level window that
// the window system shows frontmost there (AT-SPI knows every application's
// windows but not how they are stacked), and a menu that is open there is
// looked up as such, not the window beneath it. Roles are reported in the vocabulary
// hosts already know (AXButton, AXTextField …). An element's value or text is
// never read.
//
// Every lookup runs under one time budget (atspi_bus.h): calls that do not
// depend on each other are issued together, and when the budget is spent the
// lookup finds nothing rather than half a record. An element's record (role,
// states, name, description, label) is read once, when the element is found.
//
// The AT-SPI protocol is spoken with GDBus on a connection of our own.
// WORKAROUND: libatspi handles incoming signals while it waits for a reply,
// and its handlers make calls of their own, which deadlocks inside libdbus
// (seen with GTK 3 and at-spi2-core 2.46); GDBus waits on its own thread.
#include <cmath>

#include "platform/linux/atspi/atspi_focus.h"
#include "platform/linux/atspi/atspi_hit_test.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"
#include "platform/linux/linux_ops.h"

namespace platform {

// An accessible object: the bus name of its application, its object path and
// its record.
struct AXUIElement {
    bool systemWide = false;
    std::string bus;
    std::string path;
    ax::Record record;
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

namespace {

using ax::Batch;
using ax::Object;
using ax::Session;

AXUIElementRef element(ax::Found found) {
    return AXUIElementRef(new AXUIElement{false, found.object.bus, found.object.path, std::move(found.record)});
}

AXError text(std::optional<AXValue>* value, std::string s) {
    *value = AXValue{AXValue::Kind::string, std::move(s), nullptr};
    return kAXErrorSuccess;
}

}  // namespace

namespace linux_ops {

AXUIElementRef AXUIElementCreateSystemWide() {
    return AXUIElementRef(new AXUIElement{true, "", "", {}});
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElementRef* element) {
    if (!application.systemWide || !std::isfinite(x) || !std::isfinite(y)) return kAXErrorFailure;
    Session& s = Session::shared();
    ax::LookupScope budget(s.bus, "element_at");
    // With a connection, the registry is asked while the desktop tells what
    // is at the point.
    // The windows of the application pointed at last time are asked too: a
    // host usually looks at one application for a while.
    Batch registry(s.bus, s.quiet), guess(s.bus, s.quiet);
    std::optional<size_t> list;
    std::vector<size_t> guessed;
    int32_t guessedPid = s.windows.lastPointedPid();
    if (s.bus.connection()) {
        list = ax::getChildren(registry, {ax::registryName, ax::rootPath});
        for (const Object& app : s.applications.ofProcess(guessedPid, s.quiet))
            guessed.push_back(ax::getChildren(guess, app));
    }
    ax::WindowsAhead windowsAhead;
    if (!guessed.empty()) windowsAhead = ax::askWindowsAhead(s, guess, guessedPid);
    ax::Early early;
    auto at = ax::desktopWindowAt(x, y, [&](lnx::ScreenPoint point) {
        s.bus.mark("screen");
        early = ax::askEarly(s, point);
        if (early.answers) s.bus.mark("early");
    });
    s.bus.mark("X");
    if (!at || at->pid <= 0) return kAXErrorNoValue;
    s.windows.pointed(at->pid);
    if (!list) {
        if (!s.connected()) return kAXErrorCannotComplete;
        list = ax::getChildren(registry, {ax::registryName, ax::rootPath});
    }
    // The applications of that process as known from earlier lookups need
    // no registry; the registry tells when there are none or they are gone.
    std::optional<std::vector<ax::Window>> windows;
    if (at->pid == guessedPid && !guessed.empty()) {
        windows = ax::windowsOf(s, guess, guessed, true, !at->popup, windowsAhead);
    } else if (auto known = s.applications.ofProcess(at->pid, s.quiet); !known.empty()) {
        s.applications.learn(known, true, s.bus, s.quiet);
        windows = ax::windowsOf(s, known, true, !at->popup);
    }
    if (!windows || windows->empty()) {
        if (!registry.run() || !registry.reply(*list)) return kAXErrorCannotComplete;
        auto apps = ax::objectsOf(registry.reply(*list), "");
        s.applications.learn(apps, false, s.bus, s.quiet);
        auto mine = s.applications.ofProcess(apps, at->pid, s.quiet);
        if (mine.empty()) return kAXErrorNoValue;
        s.applications.learn(mine, true, s.bus, s.quiet);
        windows = ax::windowsOf(s, mine, true, !at->popup);
        if (!windows || windows->empty()) return kAXErrorNoValue;
    }
    s.bus.mark("windows");
    auto found = ax::elementIn(s, *windows, *at, early);
    if (!found) return kAXErrorNoValue;
    *element = platform::element(std::move(*found));
    return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value) {
    value->reset();
    if (element.systemWide) {
        if (attribute != "AXFocusedUIElement") return kAXErrorAttributeUnsupported;
        Session& s = Session::shared();
        ax::LookupScope budget(s.bus, "focused");
        if (!s.connected()) return kAXErrorCannotComplete;
        auto found = ax::focusedAccessible(s);
        if (!found) return kAXErrorNoValue;
        *value = AXValue{AXValue::Kind::element, {}, platform::element(std::move(*found))};
        return kAXErrorSuccess;
    }
    const ax::Record& record = element.record;
    if (attribute == "AXRole") return text(value, record.role);
    if (attribute == "AXSubrole") return record.subrole ? text(value, *record.subrole) : kAXErrorNoValue;
    if (attribute == "AXTitle") return text(value, record.title);
    if (attribute == "AXDescription") return text(value, record.description);
    if (attribute == "AXLabel") return record.label ? text(value, *record.label) : kAXErrorNoValue;
    return kAXErrorAttributeUnsupported;
}

}  // namespace linux_ops

}  // namespace platform
