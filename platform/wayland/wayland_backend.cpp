// The Wayland backend's table of operations: its own, and the shared Linux
// ones.
#include "platform/wayland/wayland_backend.h"

#include <cstdlib>

#include "platform/linux/linux.h"
#include "platform/linux/linux_ops.h"
#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

const lnx::WindowSystem& windowSystem();  // wayland_window_system.cpp

namespace {

bool available(std::string* why) {
    if (!waylandSession()) {
        *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
        return false;
    }
    // The connection made here is the one the backend goes on with.
    Context* c = context();
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        *why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + (name ? name : "");
        return false;
    }
    if (!c->canSynthesize() && !c->canCapture()) {
        *why = "the compositor offers neither the wlroots input protocols nor screencopy";
        return false;
    }
    return true;
}

const Backend& connect() {
    lnx::useWindowSystem(windowSystem());
    return backend();
}

}  // namespace

const Backend& backend() {
    namespace shared = platform::linux_ops;
    static const Backend table{
        .name = "wayland",
        .CGEventSourceCreate = CGEventSourceCreate,
        .CGEventCreateMouseEvent = lnx::CGEventCreateMouseEvent,
        .CGEventCreateScrollWheelEvent2 = lnx::CGEventCreateScrollWheelEvent2,
        .CGEventCreateKeyboardEvent = lnx::CGEventCreateKeyboardEvent,
        .CGEventCreate = CGEventCreate,
        .CGEventPost = InputRows::CGEventPost,
        .beginInputSequence = InputRows::beginInputSequence,
        .endInputSequence = InputRows::endInputSequence,
        .CGEventSourceSecondsSinceLastEventType = CGEventSourceSecondsSinceLastEventType,
        .CGPreflightScreenCaptureAccess = CGPreflightScreenCaptureAccess,
        .CGRequestScreenCaptureAccess = CGRequestScreenCaptureAccess,
        .CGWindowListCopyWindowInfo = CGWindowListCopyWindowInfo,
        .AXIsProcessTrusted = AXIsProcessTrusted,
        .AXIsProcessTrustedWithOptions = AXIsProcessTrustedWithOptions,
        .AXUIElementCreateSystemWide = shared::AXUIElementCreateSystemWide,
        .AXUIElementCopyElementAtPosition = shared::AXUIElementCopyElementAtPosition,
        .AXUIElementCopyAttributeValue = shared::AXUIElementCopyAttributeValue,
        .frontmostApplication = frontmostApplication,
        .runningApplicationWithProcessIdentifier = runningApplicationWithProcessIdentifier,
        .URLForApplicationWithBundleIdentifier = shared::URLForApplicationWithBundleIdentifier,
        .openApplicationAtURL = shared::openApplicationAtURL,
        .fileExistsAtPath = shared::fileExistsAtPath,
        .NSHomeDirectory = shared::NSHomeDirectory,
        .applicationFolders = shared::applicationFolders,
        .applicationSuffix = shared::applicationSuffix,
        .installedApplications = shared::installedApplications,
        .isOperatingSystemAtLeastVersion = isOperatingSystemAtLeastVersion,
        .getShareableContent = getShareableContent,
        .captureImage = captureImage,
        .jpeg = jpeg,
        .usleep = usleep,
        .getpid = getpid,
        .runMainRunLoop = runMainRunLoop,
    };
    return table;
}

const BackendChoice& choice() {
    static const BackendChoice entry{
        "wayland",
        "a wlroots compositor (sway …) through WAYLAND_DISPLAY: input (virtual pointer and keyboard), windows "
        "(sway IPC), capture (screencopy), accessibility (AT-SPI)",
        available, connect};
    return entry;
}

}  // namespace platform::wayland
