// Windows, applications and desktop entries on X11.
#include "platform/x11/x11.h"

namespace platform {

std::optional<Json> CGWindowListCopyWindowInfo(uint32_t, uint32_t) { return std::nullopt; }
std::optional<NSRunningApplication> frontmostApplication() { return std::nullopt; }
std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t) { return std::nullopt; }
std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string&) { return std::nullopt; }
OpenApplicationResult openApplicationAtURL(const std::string&) {
    return {std::nullopt, NSError{"x11", 1, "not built"}};
}
bool fileExistsAtPath(const std::string&) { return false; }
std::string NSHomeDirectory() { return ""; }
std::vector<std::string> applicationFolders() { return {}; }
std::string applicationSuffix() { return ".desktop"; }

}  // namespace platform
