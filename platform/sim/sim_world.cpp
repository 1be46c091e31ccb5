// The simulated desktop's world, trace and clock, and the permission, pointer,
// idle and process operations.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/sim/sim.h"

namespace sim {

// The simulated desktop every sim::ops call reads; load and reset replace it whole.
World world;
// The simulated clock, in microseconds since reset. Only usleep advances it, and trace stamps each
// line with it.
uint64_t clockMicroseconds = 0;

namespace {

// Where trace lines are written; a negative value writes none.
int traceFd = -1;
// When on, trace lines and sequence marks are also kept in memory, in kept and sequenceLog.
bool keep = false;
std::vector<OrderedJson> kept;

// Thrown by the validators below and caught only in load, which hands its message back instead of
// letting it escape.
struct Bad {
    std::string message;
};

// The message names the member by its path in the document, such as "world: 'displays[].frame.x'
// must be a number".
[[noreturn]] void bad(const std::string& name, const char* what) {
    throw Bad{"world: '" + name + "' must be " + what};
}

bool boolean(const Json& v, const std::string& name) {
    if (!v.is_boolean()) bad(name, "true or false");
    return v.get<bool>();
}

std::string text(const Json& v, const std::string& name) {
    if (!v.is_string()) bad(name, "a string");
    return v.get<std::string>();
}

double number(const Json& v, const std::string& name) {
    if (!v.is_number()) bad(name, "a number");
    return v.get<double>();
}

// Takes only JSON integers that fit in int32_t; a fractional or out-of-range number is rejected
// rather than truncated.
int32_t pid(const Json& v, const std::string& name) {
    if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)
        bad(name, "a 32-bit integer");
    return static_cast<int32_t>(v.get<int64_t>());
}

std::set<std::string> strings(const Json& v, const std::string& name) {
    if (!v.is_array()) bad(name, "a list of strings");
    std::set<std::string> result;
    // Duplicates collapse, because the result is a set.
    for (const auto& item : v) result.insert(text(item, name + "[]"));
    return result;
}

// The characters of UTF-8 text (valid: the JSON parser checked it).
std::set<uint32_t> characters(const std::string& utf8) {
    std::set<uint32_t> result;
    // The lead byte gives the sequence length. For "é" (0xC3 0xA9) the length is 2, so c starts as
    // 0xC3 & 0x1F = 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? byte : byte & (0x7F >> length);
        // The bound on i + k stops a sequence cut short at the end of the text from reading past
        // it.
        for (int k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        result.insert(c);
        i += length;
    }
    return result;
}

platform::CGRect frame(const Json& v, const std::string& name) {
    if (!v.is_object()) bad(name, "an object with x, y, width and height");
    // A missing coordinate comes back as null from value(), so number() rejects it under a name
    // such as "frame.width".
    return {number(v.value("x", Json()), name + ".x"), number(v.value("y", Json()), name + ".y"),
            number(v.value("width", Json()), name + ".width"),
            number(v.value("height", Json()), name + ".height")};
}

// Starts from a default World, so members the document leaves out keep their defaults. Any member
// name that isn't listed makes the whole document fail.
World parse(const Json& doc) {
    if (!doc.is_object()) throw Bad{"world: the file must hold one JSON object"};
    World w;
    for (const auto& [name, v] : doc.items()) {
        if (name == "os") w.os = text(v, name);
        else if (name == "accessibility") w.accessibility = boolean(v, name);
        else if (name == "screen") w.screen = boolean(v, name);
        else if (name == "event_source") w.eventSource = boolean(v, name);
        else if (name == "failing_events") w.failingEvents = strings(v, name);
        else if (name == "pointer") {
            // Null clears the pointer, and CGEventCreate then returns null.
            if (v.is_null()) w.pointer.reset();
            else if (v.is_object())
                w.pointer = platform::CGPoint{number(v.value("x", Json()), "pointer.x"),
                                              number(v.value("y", Json()), "pointer.y")};
            else bad(name, "an object with x and y, or null");
        } else if (name == "idle") w.idle = number(v, name);
        else if (name == "home") w.home = text(v, name);
        else if (name == "files") w.files = strings(v, name);
        else if (name == "bundles") {
            if (!v.is_object()) bad(name, "an object of strings");
            // Entries are added to the bundles of a fresh World; an id given again takes the later
            // path.
            for (const auto& [id, path] : v.items()) w.bundles[id] = text(path, "bundles." + id);
        } else if (name == "open_errors") w.openErrors = strings(v, name);
        else if (name == "installed") {
            if (!v.is_array()) bad(name, "a list of applications");
            for (const auto& a : v) {
                if (!a.is_object()) bad("installed[]", "an object with path and names");
                platform::InstalledApplication app;
                app.path = text(a.value("path", Json()), "installed[].path");
                // A missing "names" counts as an empty list.
                const Json& names = a.value("names", Json::array());
                if (!names.is_array()) bad("installed[].names", "a list of strings");
                for (const auto& n : names) app.names.push_back(text(n, "installed[].names[]"));
                w.installed.push_back(std::move(app));
            }
        }
        else if (name == "apps") {
            if (!v.is_array()) bad(name, "a list of applications");
            for (const auto& a : v) {
                if (!a.is_object()) bad("apps[]", "an object with pid");
                platform::NSRunningApplication app;
                app.processIdentifier = pid(a.value("pid", Json()), "apps[].pid");
                // name, bundleId and path are optional; only pid is required.
                if (a.contains("name")) app.localizedName = text(a["name"], "apps[].name");
                if (a.contains("bundleId")) app.bundleIdentifier = text(a["bundleId"], "apps[].bundleId");
                if (a.contains("path")) app.bundlePath = text(a["path"], "apps[].path");
                w.apps.push_back(app);
            }
        } else if (name == "frontmost") {
            if (v.is_null()) w.frontmost.reset();
            else w.frontmost = pid(v, name);
        } else if (name == "windows") w.windows = v;
        else if (name == "elements") {
            if (!v.is_array()) bad(name, "a list of elements");
            for (const auto& e : v) {
                if (!e.is_object()) bad("elements[]", "an object with frame and attributes");
                Element element;
                element.frame = frame(e.value("frame", Json()), "elements[].frame");
                if (e.contains("attributes")) {
                    if (!e["attributes"].is_object()) bad("elements[].attributes", "an object");
                    element.attributes = e["attributes"];
                }
                w.elements.push_back(std::move(element));
            }
        } else if (name == "unsupported") {
            w.unsupported = strings(v, name);
        } else if (name == "keyboard_lacks") {
            // Kept as the set of code points in the string, not as text.
            w.keyboardLacks = characters(text(v, name));
        } else if (name == "element_error") w.elementError = boolean(v, name);
        else if (name == "focused") {
            if (v.is_null()) w.focused.reset();
            else if (v.is_object()) w.focused = v;
            else bad(name, "an object of attributes, or null");
        } else if (name == "displays") {
            if (!v.is_array()) bad(name, "a list of displays");
            // Clears first, so the given list replaces the displays of a default World. installed,
            // apps and elements instead append to theirs.
            w.displays.clear();
            for (const auto& d : v) {
                if (!d.is_object()) bad("displays[]", "an object with frame, width and height");
                Display display;
                display.frame = frame(d.value("frame", Json()), "displays[].frame");
                const Json& width = d.value("width", Json());
                const Json& height = d.value("height", Json());
                // width and height must be integers, while the frame may hold fractional numbers.
                if (!width.is_number_integer() || !height.is_number_integer())
                    bad("displays[].width/height", "integers");
                display.width = width.get<int64_t>();
                display.height = height.get<int64_t>();
                w.displays.push_back(display);
            }
        } else if (name == "content_error") w.contentError = text(v, name);
        else if (name == "capture_error") w.captureError = text(v, name);
        else if (name == "encode_fails") w.encodeFails = boolean(v, name);
        else throw Bad{"world: unknown member '" + name + "'"};
    }
    return w;
}

void writeAll(int fd, const std::string& bytes) { os::writeAll(fd, bytes.data(), bytes.size()); }

}  // namespace

// Connects the simulated backend before parsing, so the platform calls reach sim::ops even when
// the document is rejected.
std::optional<std::string> load(const Json& document) {
    platform::connect(backend());
    try {
        // The assignment happens only after parse succeeds, so a rejected document leaves the
        // previous world in place.
        world = parse(document);
    } catch (const Bad& e) {
        return e.message;
    }
    return std::nullopt;
}

std::optional<std::string> loadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "world: can't read " + path;
    std::stringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return "world: can't read " + path;
    std::string bytes = contents.str();
    // A file holding only whitespace is reported as empty rather than as invalid JSON.
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) return "world: " + path + " is empty";
    // Parsing without exceptions marks bad input as discarded instead of throwing.
    Json document = Json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return "world: " + path + " is not valid JSON";
    return load(document);
}

std::vector<std::string>& sequenceLog() {
    // A function-local static, so the log exists before its first use.
    static std::vector<std::string> log;
    return log;
}

void sequenceMark(const char* mark) {
    // Marks are recorded only while keepTrace is on.
    if (keep) sequenceLog().push_back(mark);
}

void traceTo(int fd) { traceFd = fd; }
void keepTrace(bool on) { keep = on; }
std::vector<OrderedJson>& traceLog() { return kept; }

void trace(const std::string& call, OrderedJson arguments) {
    // Does nothing when there is neither a file descriptor nor the in-memory log.
    if (traceFd < 0 && !keep) return;
    OrderedJson line;
    // Whole milliseconds print as integers.
    if (clockMicroseconds % 1000 == 0) line["t"] = clockMicroseconds / 1000;
    else line["t"] = static_cast<double>(clockMicroseconds) / 1000.0;
    line["call"] = call;
    // Arguments follow "t" and "call" in insertion order; an argument with either name overwrites
    // it.
    for (auto& [name, value] : arguments.items()) line[name] = std::move(value);
    // With the replace handler, invalid UTF-8 in an argument is written as U+FFFD instead of
    // throwing.
    if (traceFd >= 0) writeAll(traceFd, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    if (keep) kept.push_back(std::move(line));
}

// Leaves traceTo and keepTrace as they are; only the world, the kept lines, the marks and the
// clock start over.
void reset() {
    platform::connect(backend());
    world = World();
    kept.clear();
    sequenceLog().clear();
    clockMicroseconds = 0;
}

}  // namespace sim

namespace sim::ops {

using namespace platform;

bool AXIsProcessTrusted() {
    sim::trace("AXIsProcessTrusted");
    return sim::world.accessibility;
}

// prompt is only recorded; the answer is the same as AXIsProcessTrusted.
bool AXIsProcessTrustedWithOptions(bool prompt) {
    sim::trace("AXIsProcessTrustedWithOptions", {{"prompt", prompt}});
    return sim::world.accessibility;
}

bool CGPreflightScreenCaptureAccess() {
    sim::trace("CGPreflightScreenCaptureAccess");
    return sim::world.screen;
}

bool CGRequestScreenCaptureAccess() {
    sim::trace("CGRequestScreenCaptureAccess");
    return sim::world.screen;
}

CGEventSourceRef CGEventSourceCreate(int state) {
    sim::trace("CGEventSourceCreate", {{"state", state}});
    // No event source when the world says event sources can't be made.
    if (!sim::world.eventSource) return nullptr;
    return std::make_unique<CGEventSource>(CGEventSource{state});
}

CGEventRef CGEventCreate(const CGEventSource* source) {
    sim::trace("CGEventCreate", {{"source", source != nullptr}});
    // Null while the world has no pointer location.
    if (!sim::world.pointer) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = *sim::world.pointer;
    event->hasSource = source != nullptr;
    return event;
}

double CGEventSourceSecondsSinceLastEventType(int state, uint32_t eventType) {
    sim::trace("CGEventSourceSecondsSinceLastEventType", {{"state", state}, {"type", eventType}});
    // The same idle time for every state and event type.
    return sim::world.idle;
}

bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) {
    sim::trace("isOperatingSystemAtLeastVersion",
               {{"version", std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch)}});
    int v[3] = {0, 0, 0};
    // Missing parts stay 0, so "14.2" compares as 14.2.0. Text that doesn't parse compares as
    // 0.0.0.
    std::sscanf(sim::world.os.c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]);
    int want[3] = {major, minor, patch};
    // Compares from major to patch, and the first differing part decides. With os "14.2" and a
    // wanted 14.1.5, 2 > 1 gives true.
    for (int i = 0; i < 3; ++i)
        if (v[i] != want[i]) return v[i] > want[i];
    return true;
}

void usleep(uint32_t microseconds) {
    sim::trace("usleep", {{"us", microseconds}});
    // Only the simulated clock moves; no real time passes.
    sim::clockMicroseconds += microseconds;
}

int32_t getpid() {
    sim::trace("getpid");
    // The real process id, not one from the world.
    return os::processId();
}

void runMainRunLoop() {
    // Until a signal's default action ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace sim::ops
