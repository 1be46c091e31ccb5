// The KDE backend's part of the compositor connection: fake input, window
// management with the windows it reports, and the seat's keymap.
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <gio/gio.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

PlasmaWindow* windowOf(void* data) { return static_cast<PlasmaWindow*>(data); }

void onTitle(void*, org_kde_plasma_window*, const char*) {}
void onAppId(void* data, org_kde_plasma_window*, const char* id) { windowOf(data)->appId = id ? id : ""; }
void onState(void* data, org_kde_plasma_window*, uint32_t flags) { windowOf(data)->state = flags; }
void onDesktop(void*, org_kde_plasma_window*, int32_t) {}
void onIconName(void*, org_kde_plasma_window*, const char*) {}
void onUnmapped(void* data, org_kde_plasma_window*) { windowOf(data)->unmapped = true; }
void onInitialState(void* data, org_kde_plasma_window*) { windowOf(data)->described = true; }
void onParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void onGeometry(void* data, org_kde_plasma_window*, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    windowOf(data)->frame = {double(x), double(y), double(width), double(height)};
}
void onIcon(void*, org_kde_plasma_window*) {}
void onPid(void* data, org_kde_plasma_window*, uint32_t pid) { windowOf(data)->pid = int32_t(pid); }
void onDesktopEntered(void*, org_kde_plasma_window*, const char*) {}
void onDesktopLeft(void*, org_kde_plasma_window*, const char*) {}
void onMenu(void*, org_kde_plasma_window*, const char*, const char*) {}
void onActivityEntered(void*, org_kde_plasma_window*, const char*) {}
void onActivityLeft(void*, org_kde_plasma_window*, const char*) {}
void onResourceName(void* data, org_kde_plasma_window*, const char* name) {
    windowOf(data)->resourceName = name ? name : "";
}
const org_kde_plasma_window_listener windowListener = {
    onTitle, onAppId,   onState,          onDesktop,     onIconName,        onUnmapped,      onInitialState,
    onParent, onGeometry, onIcon,         onPid,         onDesktopEntered,  onDesktopLeft,   onMenu,
    onActivityEntered, onActivityLeft, onResourceName};

Connection* connectionOf(void* data) { return static_cast<Connection*>(data); }

void onShowDesktop(void*, org_kde_plasma_window_management*, uint32_t) {}
void onWindow(void*, org_kde_plasma_window_management*, uint32_t) {}
void onStackingIds(void*, org_kde_plasma_window_management*, wl_array*) {}
// The uuids, separated by ';', bottom to top.
void onStacking(void* data, org_kde_plasma_window_management*, const char* uuids) {
    auto* c = connectionOf(data);
    c->stacking.clear();
    std::string_view rest = uuids ? uuids : "";
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view uuid = rest.substr(0, end);
        if (!uuid.empty()) c->stacking.emplace_back(uuid);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
}
void onWindowWithUuid(void* data, org_kde_plasma_window_management* management, uint32_t, const char* uuid) {
    auto* c = connectionOf(data);
    auto w = std::make_unique<PlasmaWindow>();
    w->uuid = uuid ? uuid : "";
    w->proxy = org_kde_plasma_window_management_get_window_by_uuid(management, w->uuid.c_str());
    org_kde_plasma_window_add_listener(w->proxy, &windowListener, w.get());
    c->windows.push_back(std::move(w));
}
const org_kde_plasma_window_management_listener managementListener = {
    onShowDesktop, onWindow, onStackingIds, onStacking, onWindowWithUuid};

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* c = connectionOf(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            if (!c->keymap.context) c->keymap.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
            if (c->keymap.context)
                c->keymap.keymap.reset(xkb_keymap_new_from_buffer(c->keymap.context.get(), static_cast<char*>(text),
                                                                  strnlen(static_cast<char*>(text), size),
                                                                  XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
            ::munmap(text, size);
        }
    }
    ::close(fd);
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
const wl_keyboard_listener keyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, nullptr};

}  // namespace

Connection::Connection(wayland::Context& c) : context(c) {
    fakeInput = static_cast<org_kde_kwin_fake_input*>(c.bind(&org_kde_kwin_fake_input_interface, 4));
    // KWin asks nothing more of a client it granted the interface to.
    if (fakeInput) org_kde_kwin_fake_input_authenticate(fakeInput, "deskhand", "desktop automation");
    // Version 16: windows by uuid, stacking by uuid, resource names.
    if (c.offered(org_kde_plasma_window_management_interface.name) >= 13) {
        windowManagement = static_cast<org_kde_plasma_window_management*>(
            c.bind(&org_kde_plasma_window_management_interface, 16));
        org_kde_plasma_window_management_add_listener(windowManagement, &managementListener, this);
    }
    if (c.seat() && c.seatHasKeyboard()) {
        keyboard = wl_seat_get_keyboard(c.seat());
        wl_keyboard_add_listener(keyboard, &keyboardListener, this);
    }
    // The windows, then each window's state.
    c.roundtrip();
    c.roundtrip();
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

Connection::~Connection() {
    input.reset();
    for (auto& w : windows)
        if (w->proxy) org_kde_plasma_window_destroy(w->proxy);
    if (windowManagement) org_kde_plasma_window_management_destroy(windowManagement);
    if (keyboard) wl_keyboard_destroy(keyboard);
    // NOTE: fake input has no destructor request before version 5.
    if (fakeInput) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput));
    if (bus) g_object_unref(bus);
}

void Connection::release() {
    if (input) kde::input().release(*input);
}

std::optional<KeyStroke> Connection::strokeFor(uint32_t character) const {
    xkb_keymap* map = keymap.keymap.get();
    if (!map) return std::nullopt;
    xkb_keysym_t wanted;
    switch (character) {
    case '\n': wanted = XKB_KEY_Return; break;
    case '\t': wanted = XKB_KEY_Tab; break;
    case '\b': wanted = XKB_KEY_BackSpace; break;
    case 0x1b: wanted = XKB_KEY_Escape; break;
    default: wanted = xkb_utf32_to_keysym(character);
    }
    if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
    // The modifier keys by the modifier they set.
    xkb_mod_index_t shift = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT);
    xkb_mod_index_t level3 = xkb_keymap_mod_get_index(map, "Mod5");
    uint32_t level3Key = 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(map); k <= xkb_keymap_max_keycode(map) && !level3Key; ++k) {
        const xkb_keysym_t* syms;
        if (xkb_keymap_key_get_syms_by_level(map, k, 0, 0, &syms) == 1 && syms[0] == XKB_KEY_ISO_Level3_Shift)
            level3Key = k - 8;
    }
    // The first key, lowest level first, whose only keysym it is, and whose
    // level needs no modifiers but those. Keys Xwayland has (X keycodes up
    // to 255) before the others: '$' is on KEY_DOLLAR too, which X clients
    // never see.
    for (bool x11Key : {true, false}) {
        for (xkb_level_index_t level = 0; level < 4; ++level) {
            for (xkb_keycode_t k = xkb_keymap_min_keycode(map); k <= xkb_keymap_max_keycode(map); ++k) {
                if (k < 8 || (k <= 255) != x11Key || level >= xkb_keymap_num_levels_for_key(map, k, 0)) continue;
                const xkb_keysym_t* syms;
                if (xkb_keymap_key_get_syms_by_level(map, k, 0, level, &syms) != 1 || syms[0] != wanted) continue;
                xkb_mod_mask_t masks[8];
                size_t n = xkb_keymap_key_get_mods_for_level(map, k, 0, level, masks, 8);
                for (size_t i = 0; i < n; ++i) {
                    KeyStroke stroke{k - 8, {}};
                    xkb_mod_mask_t rest = masks[i];
                    if (shift != XKB_MOD_INVALID && rest & (1u << shift)) {
                        stroke.modifiers.push_back(lnx::evdev::KEY_LEFTSHIFT);
                        rest &= ~(1u << shift);
                    }
                    if (level3 != XKB_MOD_INVALID && rest & (1u << level3) && level3Key) {
                        stroke.modifiers.push_back(level3Key);
                        rest &= ~(1u << level3);
                    }
                    if (!rest) return stroke;
                }
            }
        }
    }
    return std::nullopt;
}

#ifndef DESKHAND_KDE_SCREENCAST
// Built without PipeWire: no screencast is ever made.
void ScreencastEnd::operator()(Screencast*) const {}
#endif

Connection* existingConnection() {
    wayland::Context* c = wayland::existingContext();
    return c ? dynamic_cast<Connection*>(c->attachment.get()) : nullptr;
}

Connection* connection() {
    std::lock_guard lock(wayland::postLock());
    wayland::Context* c = wayland::context();
    if (!c) return nullptr;
    if (!c->attachment) c->attachment = std::make_unique<Connection>(*c);
    return dynamic_cast<Connection*>(c->attachment.get());
}

}  // namespace platform::kde
