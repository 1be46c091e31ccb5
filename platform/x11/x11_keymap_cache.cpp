// The keymap kept between chunks of text, and the keymap change
// announcements that tell when it went stale.
#include <algorithm>
#include <atomic>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

// How often the keymap was marked stale; each cache notes what it saw.
std::atomic<uint64_t> changes{0};

// The connection's cache, made on first use.
KeymapCache& cacheOf(Context& context) {
    if (!context.keymap) context.keymap = std::make_unique<KeymapCache>();
    return *context.keymap;
}

using Change = KeymapCache::Change;

}  // namespace

void noteKeymapEvent(Context& context, const XEvent& event) {
    // NOTE: no XRefreshKeyboardMapping for the core MappingNotify: with XKB
    // it fetches the changed keys again, a round trip on every keymap
    // change, for Xlib's own keysym tables, which nothing here looks up.
    KeymapCache* c = context.keymap.get();
    if (!c || c->xkbEvent < 0 || event.type != c->xkbEvent) return;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    // Each slave keyboard announces the change too: the core one counts.
    if (c->device >= 0 && static_cast<int>(xkb.any.device) != c->device) return;
    // NOTE: one change of ours comes back more than once (the master
    // keyboard takes the slave's map again): any recent one counts.
    if (xkb.any.xkb_type == XkbMapNotify &&
        std::any_of(c->ours.begin(), c->ours.end(), [&](const Change& ours) {
            return ours.first == static_cast<unsigned>(xkb.map.first_key_sym) &&
                   ours.count == static_cast<unsigned>(xkb.map.num_key_syms);
        }))
        return;
    c->keymap.reset();
}

namespace {

// Reads the keymap announcements, and every other event, queued on the
// connection: nobody else here reads events, and an unread queue grows.
void readAnnouncements(Context& context) {
    Display* dpy = context.dpy;
    // One read of the connection; nothing more when nothing came.
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return;
    XEvent event;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
        XNextEvent(dpy, &event);
        noteKeymapEvent(context, event);
    }
}

// On the first event through a connection: restores what agents that died
// left bound, and asks for the keymap change announcements.
void meetConnection(Context& context) {
    KeymapCache& c = cacheOf(context);
    if (c.met) return;
    Display* dpy = context.dpy;
    restoreLeftovers(dpy);
    c = {};
    c.met = true;
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &c.xkbEvent, &error, &major, &minor)) {
        unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, mask, mask);
    } else {
        c.xkbEvent = -1;
    }
}

}  // namespace

void forgetKeymap() { ++changes; }

Keymap& currentKeymap(Context& context) {
    KeymapCache& c = cacheOf(context);
    meetConnection(context);
    readAnnouncements(context);
    if (!c.keymap || Clock::now() - c.read > keymapLifetime || c.changes != changes) {
        // Our changes still to be announced are in what we read: their
        // announcements stay expected.
        c.changes = changes;
        c.keymap = std::make_unique<Keymap>(context.dpy);
        c.read = Clock::now();
        if (c.keymap->xkb) c.device = c.keymap->xkb->device_spec;
    }
    return *c.keymap;
}

void sendOurSymbols(Context& context, XkbDescPtr xkb, const std::set<unsigned>& keycodes) {
    if (keycodes.empty()) return;
    sendSymbols(context.dpy, xkb, keycodes);
    auto& ours = cacheOf(context).ours;
    auto now = Clock::now();
    while (!ours.empty() && (ours.size() >= 16 || now - ours.front().sent > std::chrono::seconds(1))) ours.pop_front();
    ours.push_back({*keycodes.begin(), *keycodes.rbegin() - *keycodes.begin() + 1, now});
}

void readKeymapAnnouncements(Context& context) {
    // Typing reads them on every chunk; other events need not read them often.
    bool fresh = !context.keymap || !context.keymap->met;
    meetConnection(context);
    if (!fresh && Clock::now() - context.announcementsRead < std::chrono::seconds(1)) return;
    context.announcementsRead = Clock::now();
    readAnnouncements(context);
}

}  // namespace x11
