// The X11 backend's table of operations: its own, and the shared Linux ones.
#include "platform/x11/x11_backend.h"

#include <cstdlib>

#include "platform/linux/linux.h"
#include "platform/linux/linux_ops.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"

namespace platform::x11_ops {

// x11_state.cpp
bool AXIsProcessTrusted();
bool AXIsProcessTrustedWithOptions(bool prompt);
bool CGPreflightScreenCaptureAccess();
bool CGRequestScreenCaptureAccess();
CGEventSourceRef CGEventSourceCreate(int state);
CGEventRef CGEventCreate(const CGEventSource* source);
double CGEventSourceSecondsSinceLastEventType(int state, uint32_t eventType);
bool isOperatingSystemAtLeastVersion(int major, int minor, int patch);
void usleep(uint32_t microseconds);
int32_t getpid();
void runMainRunLoop();
// x11_apps.cpp
CGWindowList CGWindowListCopyWindowInfo(uint32_t options, uint32_t window);
std::optional<NSRunningApplication> frontmostApplication();
std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid);
// x11_displays.cpp, x11_capture.cpp
ShareableContentResult getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly);
CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config);
std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality);

}  // namespace platform::x11_ops

namespace x11 {

const lnx::WindowSystem& windowSystem();  // x11_window_system.cpp

namespace {

bool available(std::string* why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        *why = "DISPLAY is not set";
        return false;
    }
    // The connection made here is the one the backend goes on with.
    if (context()) return true;
    *why = std::string("no X server answers at DISPLAY=") + name;
    return false;
}

const platform::Backend& connect() {
    lnx::useWindowSystem(windowSystem());
    return backend();
}

}  // namespace

const platform::Backend& backend() {
    namespace ops = platform::x11_ops;
    namespace shared = platform::linux_ops;
    using InputRows = lnx::InputRows<input>;
    static const platform::Backend table{
        .name = "x11",
        .CGEventSourceCreate = ops::CGEventSourceCreate,
        .CGEventCreateMouseEvent = lnx::CGEventCreateMouseEvent,
        .CGEventCreateScrollWheelEvent2 = lnx::CGEventCreateScrollWheelEvent2,
        .CGEventCreateKeyboardEvent = lnx::CGEventCreateKeyboardEvent,
        .CGEventCreate = ops::CGEventCreate,
        .CGEventPost = InputRows::CGEventPost,
        .beginInputSequence = InputRows::beginInputSequence,
        .endInputSequence = InputRows::endInputSequence,
        .CGEventSourceSecondsSinceLastEventType = ops::CGEventSourceSecondsSinceLastEventType,
        .CGPreflightScreenCaptureAccess = ops::CGPreflightScreenCaptureAccess,
        .CGRequestScreenCaptureAccess = ops::CGRequestScreenCaptureAccess,
        .CGWindowListCopyWindowInfo = ops::CGWindowListCopyWindowInfo,
        .AXIsProcessTrusted = ops::AXIsProcessTrusted,
        .AXIsProcessTrustedWithOptions = ops::AXIsProcessTrustedWithOptions,
        .AXUIElementCreateSystemWide = shared::AXUIElementCreateSystemWide,
        .AXUIElementCopyElementAtPosition = shared::AXUIElementCopyElementAtPosition,
        .AXUIElementCopyAttributeValue = shared::AXUIElementCopyAttributeValue,
        .frontmostApplication = ops::frontmostApplication,
        .runningApplicationWithProcessIdentifier = ops::runningApplicationWithProcessIdentifier,
        .URLForApplicationWithBundleIdentifier = shared::URLForApplicationWithBundleIdentifier,
        .openApplicationAtURL = shared::openApplicationAtURL,
        .fileExistsAtPath = shared::fileExistsAtPath,
        .NSHomeDirectory = shared::NSHomeDirectory,
        .applicationFolders = shared::applicationFolders,
        .applicationSuffix = shared::applicationSuffix,
        .installedApplications = shared::installedApplications,
        .isOperatingSystemAtLeastVersion = ops::isOperatingSystemAtLeastVersion,
        .getShareableContent = ops::getShareableContent,
        .captureImage = ops::captureImage,
        .jpeg = ops::jpeg,
        .usleep = ops::usleep,
        .getpid = ops::getpid,
        .runMainRunLoop = ops::runMainRunLoop,
    };
    return table;
}

const platform::BackendChoice& choice() {
    static const platform::BackendChoice entry{
        "x11", "an X server through DISPLAY: input (XTest), windows, capture, accessibility (AT-SPI)", available,
        connect};
    return entry;
}

}  // namespace x11
