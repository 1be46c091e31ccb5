// The simulated desktop: a world read from JSON, a trace of every platform
// call, and a virtual clock that the pauses advance.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace sim {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Element {
    platform::CGRect frame;
    Json attributes = Json::object();  // name → any JSON value
};

struct Display {
    platform::CGRect frame;
    int64_t width = 0;
    int64_t height = 0;
};

struct World {
    std::string os = "14.0.0";
    bool accessibility = true;
    bool screen = true;
    bool eventSource = true;
    std::set<std::string> failingEvents;  // "mouse", "scroll", "keyboard"
    std::optional<platform::CGPoint> pointer = platform::CGPoint{0, 0};
    double idle = 0;
    std::string home = "/Users/sim";
    std::set<std::string> files;
    std::map<std::string, std::string> bundles;  // bundle id → application path
    std::set<std::string> openErrors;
    std::vector<platform::InstalledApplication> installed;  // in precedence order
    std::vector<platform::NSRunningApplication> apps;
    std::optional<int32_t> frontmost;
    Json windows = Json::array();  // raw, front to back; may be malformed on purpose
    std::vector<Element> elements;
    bool elementError = false;
    std::optional<Json> focused;  // attributes of the focused element
    std::vector<Display> displays = {{{0, 0, 1512, 982}, 1512, 982}};
    std::optional<std::string> contentError;
    std::optional<std::string> captureError;
    bool encodeFails = false;
    std::set<std::string> unsupported;  // "windows", "exclusion": what this desktop can't do
    std::set<uint32_t> keyboardLacks;   // characters the keyboard can't type
};

// The world of this process.
extern World world;

// Replaces the world by the one the document describes; an error message when
// the document isn't a world.
std::optional<std::string> load(const Json& document);
// Reads, parses and loads a world file; an error message on failure.
std::optional<std::string> loadFile(const std::string& path);

// Where trace lines go: a file descriptor (-1 for none), and a copy kept in
// memory when asked (for tests).
void traceTo(int fd);
void keepTrace(bool keep);
std::vector<OrderedJson>& traceLog();
// Records one call, stamped with the virtual time.
void trace(const std::string& call, OrderedJson arguments = OrderedJson::object());

// Virtual microseconds since start; advanced only by pauses.
extern uint64_t clockMicroseconds;

// Back to the default world, a clean trace and a clock at zero; connects
// the simulated desktop's table.
void reset();

// The simulated desktop's operations.
const platform::Backend& backend();

// The input sequence marks and posted events in order ("begin", "post",
// "end"), kept while the trace is kept in memory; never written to the
// trace file, whose lines hosts read.
std::vector<std::string>& sequenceLog();
void sequenceMark(const char* mark);

}  // namespace sim
