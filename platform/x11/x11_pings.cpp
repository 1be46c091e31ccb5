// Read checks: whether the client that took typed keys has looked them up.
//
// A spare level may be bound to another character, or restored, only once
// the client has translated every key event that used it: clients look key
// events up in the keymap as it is when they read them. A window manager's
// ping (_NET_WM_PING) is a round trip the client itself answers, in order
// with its other events; sent after the keys, its answer is that proof.
// Clients that don't list the ping (xterm) get only the fixed delays.
#include <poll.h>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

// Marks our checks in the ping's spare data word, so that answers to the
// window manager's own pings are never taken for ours.
constexpr long checkMark = 0x646b6868;  // "dkhh"

void ignoreIOError(Display*, void*) {}

// True when the window lists the protocol in WM_PROTOCOLS; has is set
// when it lists any protocols at all.
bool lists(Display* dpy, Window window, Atom protocol, bool& has) {
    Atom* protocols = nullptr;
    int count = 0;
    has = XGetWMProtocols(dpy, window, &protocols, &count) && protocols;
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || protocols[i] == protocol;
    if (protocols) XFree(protocols);
    return found;
}

// The children of a window, bottom to top; empty when it is gone.
std::vector<Window> children(Display* dpy, Window window, Window* parent = nullptr) {
    Window root = None, up = None, *kids = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, window, &root, &up, &kids, &count)) out.assign(kids, kids + count);
    if (kids) XFree(kids);
    if (parent) *parent = up;
    return out;
}

}  // namespace

void Pings::Closer::operator()(Display* dpy) const { XCloseDisplay(dpy); }

Window Pings::targetFor(Display* dpy, Window focus) {
    Window root = DefaultRootWindow(dpy);
    if (focus == None || focus == root) return None;
    if (focus == this->focus) return target;
    this->focus = focus;
    target = None;
    if (ping == None) ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // The client's top-level is the focus window or an ancestor; when the
    // focus is a window manager's frame, one of its descendants.
    bool has = false;
    Window top = focus;
    for (Window w = focus; w != None && w != root;) {
        if (lists(dpy, w, ping, has)) return target = w;
        if (has) return None;
        top = w;
        children(dpy, w, &w);
    }
    std::vector<Window> level = children(dpy, top);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (lists(dpy, w, ping, has)) return target = w;
            if (has) return None;
            for (Window c : children(dpy, w)) next.push_back(c);
        }
        level = std::move(next);
    }
    return None;
}

uint64_t Pings::send(Display* dpy, const std::string& displayName, Window target) {
    if (target == None) return 0;
    if (!watch) {
        Display* w = XOpenDisplay(displayName.c_str());
        if (!w) return 0;
        XSetIOErrorExitHandler(w, ignoreIOError, nullptr);
        watch.reset(w);
        protocols = XInternAtom(w, "WM_PROTOCOLS", False);
        ping = XInternAtom(w, "_NET_WM_PING", False);
        // Answers are sent to the root for SubstructureRedirect plus
        // SubstructureNotify (GTK) or StructureNotify (Qt): watching both
        // before our first check is sent.
        XSelectInput(w, DefaultRootWindow(w), SubstructureNotifyMask | StructureNotifyMask);
        XSync(w, False);
    }
    XEvent event{};
    XClientMessageEvent& m = event.xclient;
    m.type = ClientMessage;
    m.window = target;
    m.message_type = protocols;
    m.format = 32;
    m.data.l[0] = static_cast<long>(ping);
    m.data.l[1] = static_cast<long>(++sent & 0xFFFFFFFF);  // the timestamp the client echoes
    m.data.l[2] = static_cast<long>(target);
    m.data.l[3] = checkMark;
    // On the connection that sent the keys: the server hands the client the
    // check after them.
    XSendEvent(dpy, target, False, NoEventMask, &event);
    pending[sent] = {target, Clock::now() + pingTimeout};
    return sent;
}

void Pings::readAnswers() {
    if (!watch) return;
    Display* w = watch.get();
    while (XPending(w) > 0) {
        XEvent event;
        XNextEvent(w, &event);
        const XClientMessageEvent& m = event.xclient;
        if (event.type != ClientMessage || m.message_type != protocols || m.format != 32 ||
            static_cast<Atom>(m.data.l[0]) != ping || m.data.l[3] != checkMark)
            continue;
        Window from = static_cast<Window>(m.data.l[2]);
        uint64_t serial = static_cast<uint64_t>(m.data.l[1]) & 0xFFFFFFFF;
        // A client answers in order: this answer covers its earlier checks.
        auto match = std::find_if(pending.begin(), pending.end(), [&](const auto& p) {
            return p.second.window == from && (p.first & 0xFFFFFFFF) == serial;
        });
        if (match == pending.end()) continue;
        uint64_t upTo = match->first;
        std::erase_if(pending, [&](const auto& p) { return p.second.window == from && p.first <= upTo; });
        // A client that answers is alive and working through its keys, however
        // slowly: its later checks get their full time again from now.
        auto deadline = Clock::now() + pingTimeout;
        for (auto& [serial, check] : pending)
            if (check.window == from) check.deadline = std::max(check.deadline, deadline);
    }
    auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();)
        it = it->second.deadline <= now ? pending.erase(it) : std::next(it);
}

bool Pings::answered(uint64_t serial) {
    if (serial == 0 || !pending.count(serial)) return true;
    readAnswers();
    return !pending.count(serial);
}

void Pings::await(uint64_t serial, Clock::time_point giveUpAt) {
    while (!answered(serial) && Clock::now() < giveUpAt) {
        auto left = std::chrono::duration_cast<milliseconds>(std::min(pending.at(serial).deadline, giveUpAt) - Clock::now());
        pollfd fd{ConnectionNumber(watch.get()), POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count() + 1)));
        if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            close();  // the watch is gone: nothing more can be learnt
            return;
        }
    }
}

bool Pings::settled() {
    readAnswers();
    return pending.empty();
}

void Pings::close() {
    pending.clear();
    watch.reset();
    focus = target = None;  // window ids mean nothing on the next connection
}

}  // namespace x11
