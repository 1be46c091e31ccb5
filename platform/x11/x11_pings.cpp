// Read checks: whether the client that took typed keys has looked them up.
//
// A spare level may be bound to another character, or restored, only once
// the client has translated every key event that used it: clients look key
// events up in the keymap as it is when they read them. A window manager's
// ping (_NET_WM_PING) is a round trip the client itself answers, in order
// with its other events; sent after the keys, its answer is that proof.
// Clients that don't list the ping are sent the resource editor's request
// instead: Athena-based Xt clients (xterm) answer it by asking the sender
// for a selection, also in order; others never answer it, and get only the
// fixed delays once that is known.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

// Marks our checks in the ping's spare data word, so that answers to the
// window manager's own pings are never taken for ours.
constexpr long checkMark = 0x646b6868;  // "dkhh"

// The resource editor protocol version Xaw answers (an older or newer one
// gets a reply we can't take for an answer).
constexpr long editresVersion = 5;

// How long a client found unable to answer the resource editor stays so:
// window ids are reused once their client has gone.
constexpr std::chrono::minutes muteFor{1};

void ignoreIOError(Display*, void*) {}

// The processor time a process has used, in clock ticks; 0 when unknown.
uint64_t processorTime(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid …": utime and stime are the 12th and 13th
    // fields after the name, which may hold spaces and parentheses.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    uint64_t user = 0, system = 0;
    for (int i = 1; i <= 11 && fields >> field; ++i) {}
    if (!(fields >> user >> system)) return 0;
    return user + system;
}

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
    // focus is a window manager's frame, one of its descendants. It is the
    // first window that lists any protocols.
    bool has = false;
    auto found = [&](Window w) {
        byPing = lists(dpy, w, ping, has);
        if (has) {
            readers[w].pid = ownerPids(dpy, {w}).front();
            target = w;
        }
        return has;
    };
    Window top = focus;
    for (Window w = focus; w != None && w != root;) {
        if (found(w)) return target;
        top = w;
        children(dpy, w, &w);
    }
    std::vector<Window> level = children(dpy, top);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (found(w)) return target;
            for (Window c : children(dpy, w)) next.push_back(c);
        }
        level = std::move(next);
    }
    return None;
}

bool Pings::openWatch(const std::string& displayName) {
    if (watch) return true;
    Display* w = XOpenDisplay(displayName.c_str());
    if (!w) return false;
    XSetIOErrorExitHandler(w, ignoreIOError, nullptr);
    watch.reset(w);
    Window root = DefaultRootWindow(w);
    protocols = XInternAtom(w, "WM_PROTOCOLS", False);
    ping = XInternAtom(w, "_NET_WM_PING", False);
    editres = XInternAtom(w, "Editres", False);
    selection = XInternAtom(w, ("_DESKHAND_READ_CHECK_" + std::to_string(::getpid())).c_str(), False);
    // Ping answers are sent to the root for SubstructureRedirect plus
    // SubstructureNotify (GTK) or StructureNotify (Qt): watching both.
    XSelectInput(w, root, SubstructureNotifyMask | StructureNotifyMask);
    // The resource editor's answer asks the owner of our selection.
    XSetWindowAttributes none{};
    owner = XCreateWindow(w, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &none);
    XSetSelectionOwner(w, selection, owner, CurrentTime);
    // Before our first check is sent.
    XSync(w, False);
    return true;
}

uint64_t Pings::send(Display* dpy, const std::string& displayName, Window target) {
    if (target == None || isMute(target) || !openWatch(displayName)) return 0;
    bool asPing = target == this->target && byPing;
    XEvent event{};
    XClientMessageEvent& m = event.xclient;
    m.type = ClientMessage;
    m.window = target;
    m.format = 32;
    ++sent;
    long serial = static_cast<long>(sent & 0xFFFFFFFF);
    if (asPing) {
        m.message_type = protocols;
        m.data.l[0] = static_cast<long>(ping);
        m.data.l[1] = serial;  // the timestamp the client echoes
        m.data.l[2] = static_cast<long>(target);
        m.data.l[3] = checkMark;
    } else {
        // The client asks for our selection with this "time".
        m.message_type = editres;
        m.data.l[0] = serial;
        m.data.l[1] = static_cast<long>(selection);
        m.data.l[2] = 0;  // the request's ident, unused
        m.data.l[3] = editresVersion;
    }
    // On the connection that sent the keys: the server hands the client the
    // check after them.
    XSendEvent(dpy, target, False, NoEventMask, &event);
    Reader& reader = readers[target];
    if (std::none_of(pending.begin(), pending.end(), [&](const auto& p) { return p.second.window == target; })) {
        // The silence starts with the first check not yet answered.
        reader.heardAt = Clock::now();
        working(reader, reader.heardAt);
    }
    auto wait = answers(target, asPing) ? pingTimeout : firstAnswerTimeout;
    pending[sent] = {target, Clock::now() + wait, keysSent, asPing};
    return sent;
}

void Pings::answer(Window from, uint64_t serial) {
    silent.erase(from);
    mute.erase(from);
    auto match = std::find_if(pending.begin(), pending.end(), [&](const auto& p) {
        return p.second.window == from && (p.first & 0xFFFFFFFF) == serial;
    });
    if (match == pending.end()) return;
    answering.insert(from);
    Reader& reader = readers[from];
    reader.heardAt = Clock::now();
    // Looked at now and then, so that a client that stops after answering
    // is seen to.
    if (reader.heardAt - reader.lookedAt > std::chrono::seconds(1)) working(reader, reader.heardAt);
    // A client answers in order: this answer covers its earlier checks.
    uint64_t upTo = match->first;
    keysRead = std::max(keysRead, match->second.keys);
    std::erase_if(pending, [&](const auto& p) { return p.second.window == from && p.first <= upTo; });
    // A client that answers is alive and working through its keys, however
    // slowly: its later checks get their full time again from now.
    auto deadline = Clock::now() + pingTimeout;
    for (auto& [serial, check] : pending)
        if (check.window == from) check.deadline = std::max(check.deadline, deadline);
}

void Pings::readAnswers() {
    if (!watch) return;
    Display* w = watch.get();
    while (XPending(w) > 0) {
        XEvent event;
        XNextEvent(w, &event);
        if (event.type == SelectionRequest && event.xselectionrequest.selection == selection) {
            const XSelectionRequestEvent& r = event.xselectionrequest;
            // Refused: the client's resource editor support drops the request.
            XEvent refusal{};
            refusal.xselection.type = SelectionNotify;
            refusal.xselection.requestor = r.requestor;
            refusal.xselection.selection = r.selection;
            refusal.xselection.target = r.target;
            refusal.xselection.property = None;
            refusal.xselection.time = r.time;
            XSendEvent(w, r.requestor, False, NoEventMask, &refusal);
            XFlush(w);
            answer(r.requestor, static_cast<uint64_t>(r.time) & 0xFFFFFFFF);
            continue;
        }
        const XClientMessageEvent& m = event.xclient;
        if (event.type != ClientMessage || m.message_type != protocols || m.format != 32 ||
            static_cast<Atom>(m.data.l[0]) != ping || m.data.l[3] != checkMark)
            continue;
        answer(static_cast<Window>(m.data.l[2]), static_cast<uint64_t>(m.data.l[1]) & 0xFFFFFFFF);
    }
    auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        // Silent but still at work (a Qt line edit with thousands of
        // characters on a loaded machine): its checks get more time.
        // One never known to answer is not waited for longer for that.
        Window window = it->second.window;
        Reader& reader = readers[window];
        bool known = answers(window, it->second.byPing);
        if (known && now - reader.heardAt < workingTimeout && working(reader, now)) {
            for (auto& [serial, check] : pending)
                if (check.window == window) check.deadline = std::max(check.deadline, now + pingTimeout);
            continue;
        }
        // Given up on: a client that never answered the resource editor
        // can't; one that did, or answers pings, has stopped for now.
        keysRead = std::max(keysRead, it->second.keys);
        if (known) silent.insert(window);
        else mute[window] = now;
        it = pending.erase(it);
    }
    std::erase_if(pending, [&](const auto& p) { return isMute(p.second.window); });
}

bool Pings::answered(uint64_t serial) {
    if (serial == 0 || !pending.count(serial)) return true;
    readAnswers();
    auto it = pending.find(serial);
    return it == pending.end() || silent.count(it->second.window);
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

void Pings::keepUp() {
    readAnswers();
    // The oldest check first: its answer moves keysRead on the most.
    while (!pending.empty() && keysSent - keysRead > keysInFlight) {
        auto [oldest, check] = *pending.begin();
        // Nothing to wait for from a silent client, nor from one not yet
        // known to answer at all.
        if (answered(oldest) || !answers(check.window, check.byPing)) break;
        await(oldest);
    }
}

bool Pings::settled() {
    readAnswers();
    return pending.empty();
}

bool Pings::working(Reader& reader, Clock::time_point now) {
    uint64_t used = processorTime(reader.pid);
    bool more = used > reader.used;
    reader.used = used;
    reader.lookedAt = now;
    return more;
}

bool Pings::answers(Window window, bool byPing) const { return byPing || answering.count(window); }

bool Pings::isMute(Window window) const {
    auto it = mute.find(window);
    return it != mute.end() && Clock::now() - it->second < muteFor;
}

void Pings::close() {
    pending.clear();
    silent.clear();
    keysSent = keysRead = 0;
    watch.reset();  // its window and selection go with it
    owner = None;
    focus = target = None;  // the focus may have moved by the next text
}

void Pings::forget() {
    close();
    answering.clear();
    mute.clear();
    readers.clear();
}

}  // namespace x11
