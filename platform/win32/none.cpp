// No desktop on Windows: state operations answer as a desktop out of reach
// does (no permissions, no pointer, no windows, nothing to capture), so
// input operations fail with "accessibility"; files are the system's.
#include "platform/win32/none.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/common/image.h"
#include "platform/process.h"

namespace win32 {

namespace {

using namespace platform;

NSError noDesktop() { return NSError{"deskhand", 1, "No desktop could be reached."}; }

bool no() { return false; }
CGEventSourceRef source(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }
CGEventRef mouse(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button) {
    return std::make_unique<CGEvent>(mouseEventRecord(source, type, location, button));
}
CGEventRef scroll(const CGEventSource* source, uint32_t units, uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                  int32_t wheel3) {
    return std::make_unique<CGEvent>(scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3));
}
CGEventRef keyboard(const CGEventSource* source, uint16_t keycode, bool down) {
    return std::make_unique<CGEvent>(keyboardEventRecord(source, keycode, down));
}
// No pointer to report.
CGEventRef pointer(const CGEventSource*) { return nullptr; }
// Posted nowhere.
void post(uint32_t, const CGEvent&) {}
void mark() {}

double idle(int, uint32_t) { return 0; }
CGWindowList windows(uint32_t, uint32_t) { return {std::nullopt, false, ""}; }
bool trustedWithOptions(bool) { return false; }
AXUIElementRef systemWide() { return nullptr; }
AXError elementAt(const AXUIElement&, float, float, AXUIElementRef*) { return kAXErrorAPIDisabled; }
AXError attribute(const AXUIElement&, const std::string&, std::optional<AXValue>*) { return kAXErrorAPIDisabled; }
std::optional<NSRunningApplication> frontmost() { return std::nullopt; }
std::optional<NSRunningApplication> running(int32_t) { return std::nullopt; }
std::optional<std::string> bundle(const std::string&) { return std::nullopt; }
OpenApplicationResult open(const std::string&) { return {std::nullopt, noDesktop()}; }

bool exists(const std::string& path) {
    // A NUL would end the path early and test another file.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

std::string home() {
    const char* profile = std::getenv("USERPROFILE");
    return profile ? profile : "";
}

std::vector<std::string> noFolders() { return {}; }
std::string suffix() { return ".exe"; }
std::vector<InstalledApplication> noApplications() { return {}; }
bool atLeast(int, int, int) { return true; }
ShareableContentResult content(bool, bool) { return {std::nullopt, noDesktop()}; }
CaptureResult capture(const SCContentFilter&, const SCStreamConfiguration&) { return {nullptr, noDesktop()}; }
std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    if (image.encode) return image.encode(quality);
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}
void sleep(uint32_t microseconds) { os::sleepMicroseconds(microseconds); }
int32_t processId() { return os::processId(); }
void endOnSignal() { os::endBySignal(os::waitForEndSignal()); }

const Backend none{
    .name = "none",
    .CGEventSourceCreate = source,
    .CGEventCreateMouseEvent = mouse,
    .CGEventCreateScrollWheelEvent2 = scroll,
    .CGEventCreateKeyboardEvent = keyboard,
    .CGEventCreate = pointer,
    .CGEventPost = post,
    .beginInputSequence = mark,
    .endInputSequence = mark,
    .CGEventSourceSecondsSinceLastEventType = idle,
    .CGPreflightScreenCaptureAccess = no,
    .CGRequestScreenCaptureAccess = no,
    .CGWindowListCopyWindowInfo = windows,
    .AXIsProcessTrusted = no,
    .AXIsProcessTrustedWithOptions = trustedWithOptions,
    .AXUIElementCreateSystemWide = systemWide,
    .AXUIElementCopyElementAtPosition = elementAt,
    .AXUIElementCopyAttributeValue = attribute,
    .frontmostApplication = frontmost,
    .runningApplicationWithProcessIdentifier = running,
    .URLForApplicationWithBundleIdentifier = bundle,
    .openApplicationAtURL = open,
    .fileExistsAtPath = exists,
    .NSHomeDirectory = home,
    .applicationFolders = noFolders,
    .applicationSuffix = suffix,
    .installedApplications = noApplications,
    .isOperatingSystemAtLeastVersion = atLeast,
    .getShareableContent = content,
    .captureImage = capture,
    .jpeg = jpeg,
    .usleep = sleep,
    .getpid = processId,
    .runMainRunLoop = endOnSignal,
    // Nothing is typed without a desktop; the text is not what stops it.
    .untypableCharacter = [](std::u16string_view) -> std::optional<uint32_t> { return std::nullopt; },
};

bool always(std::string*) { return true; }
const Backend& connect() { return none; }

}  // namespace

const platform::BackendChoice& noDesktopChoice() {
    static const platform::BackendChoice entry{
        "none", "no desktop: state answers as a desktop out of reach would; input fails with \"accessibility\"", always,
        connect};
    return entry;
}

}  // namespace win32
