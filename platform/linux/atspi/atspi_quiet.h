// Applications that let a call time out, left alone for a while: a lookup
// that would wait on one again spends its budget for nothing.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/linux/atspi/atspi_bus.h"

namespace platform::ax {

// How long an application that let a call time out is left alone.
constexpr std::chrono::milliseconds quietAfterTimeout{3000};

class QuietList {
public:
    // How many applications it remembers before it starts over.
    static constexpr size_t bound = 4096;

    bool quiet(const std::string& name) const;
    void timedOut(const std::string& name);
    // Everything is forgotten on reconnection.
    void forget() { until_.clear(); }

private:
    std::map<std::string, Clock::time_point> until_;
};

}  // namespace platform::ax
