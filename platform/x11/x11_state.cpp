// Permissions, the pointer, idle time and the process operations on X11.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>

#include "platform/process.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_capabilities.h"
#include "platform/x11/x11_input.h"

namespace platform::x11_ops {

namespace {

bool hasXTest(Display* dpy) {
    int event, error, major, minor;
    return XTestQueryExtension(dpy, &event, &error, &major, &minor);
}

// Milliseconds since the last input of a real device: the SYNC extension
// keeps an idle counter per device, and XTest input resets only the XTEST
// devices' counters. None when the server has no such counters.
std::optional<int64_t> deviceIdleMilliseconds(Display* dpy) {
    int event, error, major, minor;
    if (!XSyncQueryExtension(dpy, &event, &error) || x11::lost() || !XSyncInitialize(dpy, &major, &minor))
        return std::nullopt;
    int opcode;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) || x11::lost())
        return std::nullopt;
    int devices = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &devices);
    if (!info) return std::nullopt;
    if (x11::lost()) {
        XIFreeDeviceInfo(info);
        return std::nullopt;
    }
    std::vector<int> real;
    for (int i = 0; i < devices; ++i) {
        bool slave = info[i].use == XISlavePointer || info[i].use == XISlaveKeyboard ||
                     info[i].use == XIFloatingSlave;
        if (slave && !std::string(info[i].name).ends_with("XTEST pointer") &&
            !std::string(info[i].name).ends_with("XTEST keyboard"))
            real.push_back(info[i].deviceid);
    }
    XIFreeDeviceInfo(info);

    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(dpy, &count);
    if (!counters) return std::nullopt;
    if (x11::lost()) {
        XSyncFreeSystemCounterList(counters);
        return std::nullopt;
    }
    std::optional<int64_t> idle;
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (std::sscanf(counters[i].name, "DEVICEIDLETIME %d", &id) != 1) continue;
        if (std::find(real.begin(), real.end(), id) == real.end()) continue;
        XSyncValue value;
        if (!XSyncQueryCounter(dpy, counters[i].counter, &value)) continue;
        int64_t ms = (static_cast<int64_t>(XSyncValueHigh32(value)) << 32) |
                     static_cast<uint32_t>(XSyncValueLow32(value));
        if (!idle || ms < *idle) idle = ms;
    }
    XSyncFreeSystemCounterList(counters);
    return idle;
}

}  // namespace

bool AXIsProcessTrusted() {
    Display* dpy = x11::display();
    return dpy && hasXTest(dpy);
}

bool CGPreflightScreenCaptureAccess() {
    Display* dpy = x11::display();
    if (!dpy) return false;
    x11::ErrorTrap trap(dpy);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, AllPlanes, ZPixmap);
    bool granted = image != nullptr;
    if (image) XDestroyImage(image);
    return trap.finish() == Success && granted;
}

CGEventSourceRef CGEventSourceCreate(int state) {
    return std::make_unique<CGEventSource>(CGEventSource{state});
}

CGEventRef CGEventCreate(const CGEventSource* source) {
    Display* dpy = x11::display();
    if (!dpy) return nullptr;
    Window root = DefaultRootWindow(dpy), rootReturn, child;
    int rootX, rootY, winX, winY;
    unsigned int mask;
    if (!XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
        return nullptr;  // the pointer is on another screen
    if (x11::lost()) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = x11::toGlobal(x11::primaryOrigin(dpy), rootX, rootY);
    event->hasSource = source != nullptr;
    return event;
}

double secondsSinceUserInput() {
    Display* dpy = x11::display();
    if (!dpy) return 0;
    if (auto ms = deviceIdleMilliseconds(dpy)) return *ms / 1000.0;
    int event, error;
    if (x11::lost() || !XScreenSaverQueryExtension(dpy, &event, &error) || x11::lost()) return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    double seconds = 0;
    if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) seconds = info->idle / 1000.0;
    XFree(info);
    return seconds;
}

// A pause right after text counts from when the text went out to the
// server: what the agent does after writing it (and the server, woken by
// the write, taking the CPU first on a busy machine) runs within the pause.
void usleep(uint32_t microseconds) {
    if (auto from = x11::input().takePauseStart()) {
        auto until = *from + std::chrono::microseconds(microseconds);
        if (until > std::chrono::steady_clock::now()) std::this_thread::sleep_until(until);
        return;
    }
    os::sleepMicroseconds(microseconds);
}

// Waits for SIGTERM, SIGINT or SIGHUP. Ending in the middle of a chord or a
// drag must not leave a key or button down: release what the agent holds
// and restore rebound keycodes first, then die by the signal's default
// action.
void runMainRunLoop() {
    int signal = os::waitForEndSignal();
    x11::input().releaseForExit();
    os::endBySignal(signal);
}

}  // namespace platform::x11_ops

namespace x11 {

const lnx::IdleSource idleSource{.secondsSinceUserInput = platform::x11_ops::secondsSinceUserInput};

}  // namespace x11
