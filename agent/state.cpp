#include "agent/state.h"

#include "agent/envelope.h"
#include "platform/platform.h"

void statusOp() {
    bool accessibility = platform::AXIsProcessTrusted();
    bool screen = platform::CGPreflightScreenCaptureAccess();
    ok({{"accessibility", accessibility}, {"screen", screen}});
}

void requestAccessibilityOp() {
    ok({{"accessibility", platform::AXIsProcessTrustedWithOptions(true)}});
}

void requestScreenOp() { ok({{"screen", platform::CGRequestScreenCaptureAccess()}}); }

void cursorOp() {
    platform::CGPoint location;  // (0, 0) when the system gives no event
    if (platform::CGEventRef event = platform::CGEventCreate(nullptr))
        location = platform::CGEventGetLocation(*event);
    ok({{"x", location.x}, {"y", location.y}});
}

void idleOp() {
    ok({{"seconds", platform::CGEventSourceSecondsSinceLastEventType(
                        platform::kCGEventSourceStateHIDSystemState, platform::kCGAnyInputEventType)}});
}
