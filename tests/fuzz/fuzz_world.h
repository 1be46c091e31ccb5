// The simulated world a fuzzer's first line describes, shared by both fuzzers.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace fuzz {

using Json = nlohmann::json;

// A world small enough to capture in a moment: every display at most
// 256×256 pixels. Anything else gives the default world.
inline bool small(const Json& world) {
    auto displays = world.find("displays");
    if (displays == world.end() || !displays->is_array()) return true;
    for (const auto& d : *displays) {
        if (!d.is_object()) continue;
        for (const char* side : {"width", "height"}) {
            auto v = d.find(side);
            if (v != d.end() && v->is_number() && std::abs(v->get<double>()) > 256) return false;
        }
    }
    return true;
}

// Loads the world a line describes, or the default world when it describes
// none the fuzzer can use.
inline void loadWorld(const std::string& line) {
    Json world = Json::parse(line, nullptr, false);
    if (!world.is_object() || !small(world) || sim::load(world)) sim::load(Json::object());
}

}  // namespace fuzz
