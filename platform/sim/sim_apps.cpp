// Applications, windows and files on the simulated desktop, all read from
// the world.
#include "platform/sim/sim.h"

namespace sim::ops {

using namespace platform;

namespace {

std::optional<NSRunningApplication> running(int32_t pid) {
    for (const auto& app : sim::world.apps)
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

}  // namespace

CGWindowList CGWindowListCopyWindowInfo(uint32_t options, uint32_t window) {
    sim::trace("CGWindowListCopyWindowInfo", {{"options", options}, {"window", window}});
    if (sim::world.unsupported.count("windows")) return {std::nullopt, true};
    // The list as the world gives it, malformed entries and all: members of
    // another form are absent, and anything but a list of maps is no list.
    const Json& raw = sim::world.windows;
    if (!raw.is_array()) return {};
    std::vector<CGWindowInfo> windows;
    for (const Json& entry : raw) {
        if (!entry.is_object()) return {};
        windows.push_back(CGWindowInfoFromDictionary(entry));
    }
    return {std::move(windows), false};
}

std::optional<NSRunningApplication> frontmostApplication() {
    sim::trace("frontmostApplication");
    if (!sim::world.frontmost) return std::nullopt;
    return running(*sim::world.frontmost);
}

std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    sim::trace("runningApplicationWithProcessIdentifier", {{"pid", pid}});
    return running(pid);
}

std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& id) {
    sim::trace("URLForApplicationWithBundleIdentifier", {{"id", id}});
    auto it = sim::world.bundles.find(id);
    if (it == sim::world.bundles.end()) return std::nullopt;
    return it->second;
}

OpenApplicationResult openApplicationAtURL(const std::string& path) {
    sim::trace("openApplicationAtURL", {{"path", path}});
    if (sim::world.openErrors.count(path))
        return {std::nullopt, NSError{"NSCocoaErrorDomain", 256, "The application can't be opened."}};
    // The application that opened: the running one at that path, or a new one.
    for (const auto& app : sim::world.apps)
        if (app.bundlePath == path) return {app, std::nullopt};
    NSRunningApplication opened;
    opened.bundlePath = path;
    return {opened, std::nullopt};
}

bool fileExistsAtPath(const std::string& path) {
    sim::trace("fileExistsAtPath", {{"path", path}});
    return sim::world.files.count(path) > 0;
}

std::string NSHomeDirectory() {
    sim::trace("NSHomeDirectory");
    return sim::world.home;
}

std::vector<std::string> applicationFolders() {
    // As on a Mac; the home folder is read afresh every time.
    return {"/Applications", "/System/Applications", "/System/Applications/Utilities",
            "/Applications/Utilities", NSHomeDirectory() + "/Applications"};
}

std::string applicationSuffix() { return ".app"; }

std::vector<InstalledApplication> installedApplications() {
    sim::trace("installedApplications");
    return sim::world.installed;
}

}  // namespace sim::ops
