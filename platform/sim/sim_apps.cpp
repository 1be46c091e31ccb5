// Applications, windows and files on the simulated desktop.
#include "platform/sim/sim.h"

namespace platform {

std::optional<Json> CGWindowListCopyWindowInfo(uint32_t options, uint32_t window) {
    sim::trace("CGWindowListCopyWindowInfo", {{"options", options}, {"window", window}});
    return std::nullopt;
}

std::optional<NSRunningApplication> frontmostApplication() {
    sim::trace("frontmostApplication");
    return std::nullopt;
}

std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    sim::trace("runningApplicationWithProcessIdentifier", {{"pid", pid}});
    return std::nullopt;
}

std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& id) {
    sim::trace("URLForApplicationWithBundleIdentifier", {{"id", id}});
    return std::nullopt;
}

OpenApplicationResult openApplicationAtURL(const std::string& path) {
    sim::trace("openApplicationAtURL", {{"path", path}});
    return {std::nullopt, NSError{"sim", 1, "not built"}};
}

bool fileExistsAtPath(const std::string& path) {
    sim::trace("fileExistsAtPath", {{"path", path}});
    return false;
}

std::string NSHomeDirectory() {
    sim::trace("NSHomeDirectory");
    return sim::world.home;
}

std::vector<std::string> applicationFolders() { return {}; }
std::string applicationSuffix() { return ".app"; }

}  // namespace platform
