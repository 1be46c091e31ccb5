// The connection to the X server: opened on first use, opened again after it
// was lost, with the backend's context for it; error trapping; the global
// display space.
#include <mutex>
#include <poll.h>

#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

// The context of the current connection. Xlib's error handlers are
// process-wide: they find it by its display.
Context* current = nullptr;

Context* contextOf(Display* dpy) { return current && current->dpy == dpy ? current : nullptr; }

int onError(Display* dpy, XErrorEvent* event) {
    Context* c = contextOf(dpy);
    if (c && c->trapDepth > 0 && c->trappedError == 0) c->trappedError = event->error_code;
    return 0;  // never Xlib's default, which prints and exits
}

// Both IO handlers return: Xlib then marks the display broken and every later
// call on it fails instead of ending the process (libX11 1.8 calls the exit
// handler after the IO error handler, and exits only in its default one).
// NOTE: libXext's calls are not safe on a broken display (XSyncInitialize
// reads extension data that was never set), so callers check lost() after
// each round trip before they go on.
int onIOError(Display* dpy) {
    if (Context* c = contextOf(dpy)) c->lost = true;
    return 0;
}

void onIOErrorExit(Display* dpy, void*) {
    if (Context* c = contextOf(dpy)) c->lost = true;
}

// Notices a server that went away since the last request: its socket reads
// as ready at end of file, and reading it makes Xlib call the IO handlers.
// Also empties the event queue: nobody here reads events, but the server
// sends every client MappingNotify on each keymap change, and an unread
// queue grows for the life of the process. Costs one poll when nothing is
// pending.
void probe(Context& c) {
    Display* dpy = c.dpy;
    pollfd socket{ConnectionNumber(dpy), POLLIN, 0};
    if (::poll(&socket, 1, 0) <= 0 && QLength(dpy) == 0) return;
    while (!c.lost && XEventsQueued(dpy, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        noteKeymapEvent(c, event);
    }
}

}  // namespace

Context::Context(Display* display) : dpy(display) {}

Context::~Context() {
    // Only what lives in this process: the server's side goes with the
    // connection, which may be broken already.
    if (capture) capture->dropLocal();
    capture.reset();
    keymap.reset();
    // Closing a broken display does no I/O; it only frees it.
    XCloseDisplay(dpy);
}

Context* context() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(onError);
        XSetIOErrorHandler(onIOError);
    });
    std::lock_guard lock(contextLock());
    if (current && !current->lost) probe(*current);
    if (current && current->lost) {
        delete current;
        current = nullptr;
    }
    if (!current) {
        if (Display* dpy = XOpenDisplay(nullptr)) {
            static uint64_t connections = 0;
            current = new Context(dpy);
            current->serial = ++connections;
            XSetIOErrorExitHandler(dpy, onIOErrorExit, nullptr);
        }
    }
    return current;
}

std::mutex& contextLock() {
    static std::mutex lock;
    return lock;
}

Context* existingContext() { return current; }

bool alive(Context& context) {
    if (!context.lost) probe(context);
    return !context.lost;
}

Display* display() {
    Context* c = context();
    return c ? c->dpy : nullptr;
}

bool lost() { return current && current->lost; }

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), context_(contextOf(dpy)), previous_(0) {
    if (dpy_) XSync(dpy_, False);
    if (!context_) return;
    previous_ = context_->trappedError;
    ++context_->trapDepth;
    context_->trappedError = 0;
}

ErrorTrap::~ErrorTrap() {
    if (!finished_) finish();
    if (!context_) return;
    --context_->trapDepth;
    if (context_->trappedError == 0) context_->trappedError = previous_;
}

int ErrorTrap::finish() {
    if (!finished_) {
        finished_ = true;
        if (dpy_) XSync(dpy_, False);
    }
    return context_ ? context_->trappedError : 0;
}

Origin primaryOrigin(Display* dpy) {
    Origin origin;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (!monitors) return origin;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].primary || i == 0) origin = {monitors[i].x, monitors[i].y};
        if (monitors[i].primary) break;
    }
    XRRFreeMonitors(monitors);
    return origin;
}

}  // namespace x11
