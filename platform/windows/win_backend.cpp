// The `windows` backend's table: the desktop of the session the agent runs
// in, driven through SendInput, read through the window list, GDI (or DXGI)
// and MSAA, with applications opened through the shell.
#include "platform/common/image.h"
#include "platform/process.h"
#include "platform/windows/win.h"

namespace win {

namespace {

using namespace platform;

synth::Input& input() { return context().input(); }
using Posting = synth::PostingRows<input>;

CGEventSourceRef sourceCreate(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }

// An event at the pointer's location; none when the system can't tell it
// (another desktop, such as the secure one, has the input).
CGEventRef pointerQuery(const CGEventSource*) {
    POINT at;
    if (!GetCursorPos(&at)) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = {double(at.x), double(at.y)};
    return event;
}

// Input reaches every window of the desktop but those of processes running
// at a higher integrity level, which SendInput fails on as they come.
bool trusted() { return true; }

std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    if (image.encode) return image.encode(quality);
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}

// Ending in the middle of a chord or a drag must not leave a key or button
// down: release what the agent holds first.
void runMainRunLoop() {
    int signal = os::waitForEndSignal();
    input().releaseForExit();
    os::endBySignal(signal);
}

const Backend table{
    .name = "windows",
    .CGEventSourceCreate = sourceCreate,
    .CGEventCreateMouseEvent = synth::CGEventCreateMouseEvent,
    .CGEventCreateScrollWheelEvent2 = synth::CGEventCreateScrollWheelEvent2,
    .CGEventCreateKeyboardEvent = synth::CGEventCreateKeyboardEvent,
    .CGEventCreate = pointerQuery,
    .CGEventPost = Posting::CGEventPost,
    .beginInputSequence = Posting::beginInputSequence,
    .endInputSequence = Posting::endInputSequence,
    .CGEventSourceSecondsSinceLastEventType = [](int, uint32_t) { return context().idle().seconds(); },
    // Any process of the session may read the screen.
    .CGPreflightScreenCaptureAccess = [] { return true; },
    .CGRequestScreenCaptureAccess = [] { return true; },
    .CGWindowListCopyWindowInfo = [](uint32_t, uint32_t) { return windowList(); },
    .AXIsProcessTrusted = trusted,
    .AXIsProcessTrustedWithOptions = [](bool) { return trusted(); },
    .AXUIElementCreateSystemWide = systemWide,
    .AXUIElementCopyElementAtPosition = elementAtPosition,
    .AXUIElementCopyAttributeValue = attributeValue,
    .frontmostApplication = frontmostApplication,
    .runningApplicationWithProcessIdentifier = application,
    // NOTE: no bundle identifiers: applications are named by executable or
    // Start-menu name.
    .URLForApplicationWithBundleIdentifier = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    },
    .openApplicationAtURL = openApplication,
    .fileExistsAtPath = fileExists,
    .NSHomeDirectory = homeDirectory,
    .applicationFolders = applicationFolders,
    .applicationSuffix = [] { return std::string(".exe"); },
    .installedApplications = installedApplications,
    .isOperatingSystemAtLeastVersion = [](int, int, int) { return true; },
    .getShareableContent = [](bool, bool) { return shareableContent(); },
    .captureImage = capture,
    .jpeg = jpeg,
    .usleep = os::sleepMicroseconds,
    .getpid = [] { return static_cast<int32_t>(GetCurrentProcessId()); },
    .runMainRunLoop = runMainRunLoop,
    // KEYEVENTF_UNICODE types any UTF-16 unit, whatever the layout.
    .untypableCharacter = [](std::u16string_view) -> std::optional<uint32_t> { return std::nullopt; },
};

bool available(std::string* why) {
    // A service or a session without a desktop has no input desktop.
    HDESK desk = OpenInputDesktop(0, FALSE, GENERIC_READ);
    if (!desk) {
        *why = "no interactive desktop: " + errorText(GetLastError());
        return false;
    }
    CloseDesktop(desk);
    return true;
}

const Backend& connect() {
    context();
    return table;
}

}  // namespace

const BackendChoice& choice() {
    static const BackendChoice entry{
        "windows",
        "the Windows desktop: input (SendInput), windows, capture (GDI, DXGI duplication), elements (MSAA), "
        "applications (the shell)",
        available, connect};
    return entry;
}

}  // namespace win
