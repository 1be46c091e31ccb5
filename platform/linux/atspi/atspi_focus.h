// The focused element: the one the focused application's focus events named
// last, when it still says it is focused; else the focused one below its
// active window, by the window's collection or, where the toolkit has none
// (GTK 4, Qt 5), by a bounded walk.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_quiet.h"
#include "platform/linux/atspi/atspi_records.h"

namespace platform::ax {

struct Session;

// What is remembered per application for finding its focus: the object its
// focus events named last, and whether it lacks the collection interface.
class FocusMemory {
public:
    // Applications each table holds before it starts over.
    static constexpr size_t bound = 4096;

    // The applications tell the focus only once someone listens: registers
    // for focus changes with the registry and follows them on the bus.
    void follow(Bus& bus, QuietList& quiet);
    // The last focused object of each application, by bus name.
    const std::map<std::string, Object>& lastFocused() const { return lastFocused_; }
    void focused(const Object& o);
    void unfocused(const Object& o);
    bool lacksCollection(const std::string& name) const { return lacksCollection_.count(name) != 0; }
    void withoutCollection(const std::string& name);

    // Everything is forgotten on reconnection, and the events of the old
    // connection no longer followed.
    void forget();

private:
    std::map<std::string, Object> lastFocused_;
    std::set<std::string> lacksCollection_;
    std::unique_ptr<Subscription> subscription_;
};

// The focused accessible of the application that owns the focused window,
// with its record; none when there is none or the budget ran out.
std::optional<Found> focusedAccessible(Session& s);

}  // namespace platform::ax
