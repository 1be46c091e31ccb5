// No desktop: state operations answer as a desktop out of reach does (no
// permissions, no pointer, no windows, nothing to capture), so input
// operations fail with "accessibility"; applications and files are the
// system's, as on every Linux backend.
#include "platform/linux/none.h"

#include "platform/common/image.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/linux_ops.h"
#include "platform/process.h"

namespace platform::none_ops {

namespace {

NSError noDesktop() { return NSError{"deskhand", 1, "No desktop could be reached."}; }

bool no() { return false; }
bool notWithPrompt(bool) { return false; }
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
CGWindowList windows(uint32_t, uint32_t) { return {}; }
std::optional<NSRunningApplication> frontmost() { return std::nullopt; }
std::optional<NSRunningApplication> running(int32_t pid) { return lnx::runningApplication(pid, {}); }
bool anyVersion(int, int, int) { return true; }
ShareableContentResult content(bool, bool) { return {std::nullopt, noDesktop()}; }
CaptureResult capture(const SCContentFilter&, const SCStreamConfiguration&) { return {nullptr, noDesktop()}; }
std::optional<std::vector<uint8_t>> encode(const CGImage& image, double quality) {
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}
void sleep(uint32_t microseconds) { os::sleepMicroseconds(microseconds); }
int32_t pid() { return os::processId(); }
void run() { os::endBySignal(os::waitForEndSignal()); }

}  // namespace

}  // namespace platform::none_ops

namespace lnx {

namespace {

bool always(std::string*) { return true; }

const platform::Backend& connect() {
    namespace ops = platform::none_ops;
    namespace shared = platform::linux_ops;
    static const platform::Backend table{
        .name = "none",
        .CGEventSourceCreate = ops::source,
        .CGEventCreateMouseEvent = ops::mouse,
        .CGEventCreateScrollWheelEvent2 = ops::scroll,
        .CGEventCreateKeyboardEvent = ops::keyboard,
        .CGEventCreate = ops::pointer,
        .CGEventPost = ops::post,
        .beginInputSequence = ops::mark,
        .endInputSequence = ops::mark,
        .CGEventSourceSecondsSinceLastEventType = ops::idle,
        .CGPreflightScreenCaptureAccess = ops::no,
        .CGRequestScreenCaptureAccess = ops::no,
        .CGWindowListCopyWindowInfo = ops::windows,
        .AXIsProcessTrusted = ops::no,
        .AXIsProcessTrustedWithOptions = ops::notWithPrompt,
        .AXUIElementCreateSystemWide = shared::AXUIElementCreateSystemWide,
        .AXUIElementCopyElementAtPosition = shared::AXUIElementCopyElementAtPosition,
        .AXUIElementCopyAttributeValue = shared::AXUIElementCopyAttributeValue,
        .frontmostApplication = ops::frontmost,
        .runningApplicationWithProcessIdentifier = ops::running,
        .URLForApplicationWithBundleIdentifier = shared::URLForApplicationWithBundleIdentifier,
        .openApplicationAtURL = shared::openApplicationAtURL,
        .fileExistsAtPath = shared::fileExistsAtPath,
        .NSHomeDirectory = shared::NSHomeDirectory,
        .applicationFolders = shared::applicationFolders,
        .applicationSuffix = shared::applicationSuffix,
        .installedApplications = shared::installedApplications,
        .isOperatingSystemAtLeastVersion = ops::anyVersion,
        .getShareableContent = ops::content,
        .captureImage = ops::capture,
        .jpeg = ops::encode,
        .usleep = ops::sleep,
        .getpid = ops::pid,
        .runMainRunLoop = ops::run,
    };
    return table;
}

}  // namespace

const platform::BackendChoice& noDesktopChoice() {
    static const platform::BackendChoice entry{
        "none", "no desktop: state answers as a desktop out of reach would; input fails with \"accessibility\"", always,
        connect};
    return entry;
}

}  // namespace lnx
