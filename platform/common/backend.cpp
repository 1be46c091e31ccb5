// The connected backend.
#include "platform/platform.h"

namespace platform {

// Starts null; nothing in this file sets it, so code that reads it must not run before a backend
// has been stored here.
const Backend* connected = nullptr;

// Checks the table's function entries in this fixed order and returns the name of the first null
// one, so a table lacking several entries reports only the earliest listed. One lacking both jpeg
// and usleep reports "jpeg". The names are string literals, so the caller may keep the pointer for
// as long as it needs it.
const char* missingOperation(const Backend& backend) {
    if (!backend.CGEventSourceCreate) return "CGEventSourceCreate";
    if (!backend.CGEventCreateMouseEvent) return "CGEventCreateMouseEvent";
    if (!backend.CGEventCreateScrollWheelEvent2) return "CGEventCreateScrollWheelEvent2";
    if (!backend.CGEventCreateKeyboardEvent) return "CGEventCreateKeyboardEvent";
    if (!backend.CGEventCreate) return "CGEventCreate";
    if (!backend.CGEventPost) return "CGEventPost";
    if (!backend.beginInputSequence) return "beginInputSequence";
    if (!backend.endInputSequence) return "endInputSequence";
    if (!backend.CGEventSourceSecondsSinceLastEventType) return "CGEventSourceSecondsSinceLastEventType";
    if (!backend.CGPreflightScreenCaptureAccess) return "CGPreflightScreenCaptureAccess";
    if (!backend.CGRequestScreenCaptureAccess) return "CGRequestScreenCaptureAccess";
    if (!backend.CGWindowListCopyWindowInfo) return "CGWindowListCopyWindowInfo";
    if (!backend.AXIsProcessTrusted) return "AXIsProcessTrusted";
    if (!backend.AXIsProcessTrustedWithOptions) return "AXIsProcessTrustedWithOptions";
    if (!backend.AXUIElementCreateSystemWide) return "AXUIElementCreateSystemWide";
    if (!backend.AXUIElementCopyElementAtPosition) return "AXUIElementCopyElementAtPosition";
    if (!backend.AXUIElementCopyAttributeValue) return "AXUIElementCopyAttributeValue";
    if (!backend.frontmostApplication) return "frontmostApplication";
    if (!backend.runningApplicationWithProcessIdentifier) return "runningApplicationWithProcessIdentifier";
    if (!backend.URLForApplicationWithBundleIdentifier) return "URLForApplicationWithBundleIdentifier";
    if (!backend.openApplicationAtURL) return "openApplicationAtURL";
    if (!backend.fileExistsAtPath) return "fileExistsAtPath";
    if (!backend.NSHomeDirectory) return "NSHomeDirectory";
    if (!backend.applicationFolders) return "applicationFolders";
    if (!backend.applicationSuffix) return "applicationSuffix";
    if (!backend.installedApplications) return "installedApplications";
    if (!backend.isOperatingSystemAtLeastVersion) return "isOperatingSystemAtLeastVersion";
    if (!backend.getShareableContent) return "getShareableContent";
    if (!backend.captureImage) return "captureImage";
    if (!backend.jpeg) return "jpeg";
    if (!backend.usleep) return "usleep";
    if (!backend.getpid) return "getpid";
    if (!backend.runMainRunLoop) return "runMainRunLoop";
    if (!backend.untypableCharacter) return "untypableCharacter";
    // Null means every entry listed above is set.
    return nullptr;
}

}  // namespace platform
