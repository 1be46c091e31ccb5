/*
 * Answers the permission and user-state requests straight from platform queries. Each gives one ok
 * reply, and none reads anything from the request.
 */
#include "agent/state.h"

#include "envelope/envelope.h"
#include "platform/platform.h"

Reply statusOp() {
    // Both permissions are queried here, and neither query prompts.
    bool accessibility = platform::AXIsProcessTrusted();
    bool screen = platform::CGPreflightScreenCaptureAccess();
    return ok({{"accessibility", accessibility}, {"screen", screen}});
}

Reply requestAccessibilityOp() {
    return ok({{"accessibility", platform::AXIsProcessTrustedWithOptions(true)}});
}

Reply requestScreenOp() { return ok({{"screen", platform::CGRequestScreenCaptureAccess()}}); }

Reply cursorOp() {
    // Without an event the default point stays, and it is reported as is.
    platform::CGPoint location;  // (0, 0) when the system gives no event
    if (platform::CGEventRef event = platform::CGEventCreate(nullptr))
        location = platform::CGEventGetLocation(*event);
    return ok({{"x", location.x}, {"y", location.y}});
}

// Seconds since the last input event of any type, as counted in the HID system state.
Reply idleOp() {
    return ok({{"seconds", platform::CGEventSourceSecondsSinceLastEventType(
                               platform::kCGEventSourceStateHIDSystemState, platform::kCGAnyInputEventType)}});
}
