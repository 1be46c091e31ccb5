// What is known of the applications on the bus: the process behind each
// connection (from the bus) and what its toolkit does its own way (from the
// application). Remembered per bus name: a unique name is never reused on a
// bus, so what is known only grows, up to a bound; everything is forgotten
// on reconnection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_quiet.h"

namespace platform::ax {

// What an application's toolkit does its own way.
struct Toolkit {
    bool known = false;
    bool windowCoordinates = false;  // extents and hit tests count from the window, whatever is asked
    bool onlyMultiLineMarked = false;  // one-line edits carry no single-line state
    // Answers GetAll with an accessible's properties. Qt 5 reads a second
    // argument that GetAll does not have (and may crash on it).
    bool getAll = false;
    bool operator==(const Toolkit&) const = default;
};

// The quirks of the toolkit an application names (its ToolkitName and
// Version properties).
Toolkit toolkitNamed(const std::string& name, const std::string& version);

class Applications {
public:
    // How many bus names each table holds before it starts over.
    static constexpr size_t bound = 4096;

    // Learns the process of each application not known yet and, when asked,
    // its toolkit (only of those about to be asked anyway, so that one that
    // stopped answering costs nothing to others). Applications on the quiet
    // list are skipped.
    void learn(const std::vector<Object>& apps, bool toolkits, Bus& bus, QuietList& quiet);

    // The process behind a bus name; 0 when unknown.
    int32_t pidOf(const std::string& name) const;
    // The toolkit of a bus name; not known (the defaults) until learnt.
    const Toolkit& toolkitOf(const std::string& name) const;
    // The applications of a process as known from earlier lookups.
    std::vector<Object> ofProcess(int32_t pid, const QuietList& quiet) const;
    // Those of the applications given that belong to a process.
    std::vector<Object> ofProcess(const std::vector<Object>& apps, int32_t pid, const QuietList& quiet) const;

    void forget();

private:
    std::map<std::string, int32_t> pids_;
    std::map<std::string, Toolkit> toolkits_;
};

}  // namespace platform::ax
