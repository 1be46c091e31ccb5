// The connection to the compositor: its globals, its outputs and the agent's
// one virtual keyboard and pointer.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <poll.h>

#include <wayland-client.h>

#include "idle-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include "platform/wayland/wayland.h"

namespace platform::wayland {

namespace {

void destroyOutput(Output& o) {
    if (o.xdgOutput) zxdg_output_v1_destroy(o.xdgOutput);
    if (o.output) wl_output_destroy(o.output);
    o.xdgOutput = nullptr;
    o.output = nullptr;
}

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* o = static_cast<Output*>(data);
    o->width = width;
    o->height = height;
}
void xdgDone(void* data, zxdg_output_v1*) { static_cast<Output*>(data)->placed = true; }
void xdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name; }
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

void discard(const char*, va_list) {}

uint64_t generation = 0;
std::unique_ptr<Context>& current() {
    static std::unique_ptr<Context> c;
    return c;
}

}  // namespace

// libwayland writes its complaints (no XDG_RUNTIME_DIR, a broken
// connection) to standard error, where nothing of the agent's may go.
void quietLibrary() {
    static const bool quiet = [] {
        wl_log_set_handler_client(discard);
        return true;
    }();
    (void)quiet;
}

void Context::global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* c = static_cast<Context*>(data);
    std::string_view i = interface;
    c->globals_.push_back({name, interface, version});
    auto bind = [&](const wl_interface* wanted, uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    if (i == wl_shm_interface.name && !c->shm_) {
        c->shm_ = {static_cast<wl_shm*>(bind(&wl_shm_interface, 1)), wl_shm_destroy};
    } else if (i == wl_seat_interface.name && !c->seat_) {
        // The first seat: the one a wlroots compositor calls seat0.
        c->seat_ = {static_cast<wl_seat*>(bind(&wl_seat_interface, 1)), wl_seat_destroy};
        static const wl_seat_listener seatListener = {seatCapabilities, nullptr};
        wl_seat_add_listener(c->seat_.get(), &seatListener, c);
    } else if (i == wl_output_interface.name) {
        c->addOutput(name, version);
    } else if (i == zxdg_output_manager_v1_interface.name && !c->xdgOutputs_) {
        // Version 2: from 3 on, a description ends with wl_output.done instead.
        c->xdgOutputs_ = {static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2)),
                          zxdg_output_manager_v1_destroy};
    } else if (i == zwlr_virtual_pointer_manager_v1_interface.name && !c->pointers_) {
        c->pointers_ = {static_cast<zwlr_virtual_pointer_manager_v1*>(
                            bind(&zwlr_virtual_pointer_manager_v1_interface, 1)),
                        zwlr_virtual_pointer_manager_v1_destroy};
    } else if (i == zwp_virtual_keyboard_manager_v1_interface.name && !c->keyboards_) {
        c->keyboards_ = {static_cast<zwp_virtual_keyboard_manager_v1*>(
                             bind(&zwp_virtual_keyboard_manager_v1_interface, 1)),
                         zwp_virtual_keyboard_manager_v1_destroy};
    } else if (i == zwlr_screencopy_manager_v1_interface.name && !c->screencopy_) {
        c->screencopy_ = {static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 3)),
                          zwlr_screencopy_manager_v1_destroy};
    } else if (i == org_kde_kwin_idle_interface.name && !c->idle_) {
        c->idle_ = {static_cast<org_kde_kwin_idle*>(bind(&org_kde_kwin_idle_interface, 1)), org_kde_kwin_idle_destroy};
    }
}

void Context::seatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    auto* c = static_cast<Context*>(data);
    if (!c->seatCapabilities_) c->seatCapabilities_ = capabilities;
}

void Context::globalRemove(void* data, wl_registry*, uint32_t name) {
    auto* c = static_cast<Context*>(data);
    std::erase_if(c->globals_, [&](const Global& g) { return g.name == name; });
    auto it = std::find_if(c->outputs_.begin(), c->outputs_.end(),
                           [&](const auto& o) { return o->globalName == name; });
    if (it == c->outputs_.end()) return;
    destroyOutput(**it);
    c->outputs_.erase(it);
}

void Context::addOutput(uint32_t name, uint32_t version) {
    auto o = std::make_unique<Output>();
    o->globalName = name;
    o->output = static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 3u)));
    describe(*o);
    outputs_.push_back(std::move(o));
}

void Context::describe(Output& o) {
    if (o.xdgOutput || !xdgOutputs_ || !o.output) return;
    o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_.get(), o.output);
    zxdg_output_v1_add_listener(o.xdgOutput, &xdgOutputListener, &o);
}

std::unique_ptr<Context> Context::connect() {
    quietLibrary();
    std::unique_ptr<Context> c(new Context);
    c->display_ = wl_display_connect(nullptr);
    if (!c->display_) return nullptr;
    c->registry_ = wl_display_get_registry(c->display_);
    static const wl_registry_listener listener = {global, globalRemove};
    wl_registry_add_listener(c->registry_, &listener, c.get());
    if (!c->roundtrip()) return nullptr;
    // Outputs announced before the xdg-output manager.
    for (auto& o : c->outputs_) c->describe(*o);
    // The seat's devices before ours join them.
    if (c->seat_ && !c->roundtrip()) return nullptr;

    c->epoch_ = std::chrono::steady_clock::now();
    if (c->seat_ && c->pointers_) {
        c->pointer_ = {zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c->pointers_.get(), c->seat_.get()),
                       zwlr_virtual_pointer_v1_destroy};
        bool hadPointer = c->seatCapabilities_ && (*c->seatCapabilities_ & WL_SEAT_CAPABILITY_POINTER);
        c->pointerReady_ = c->epoch_ + (hadPointer ? std::chrono::milliseconds(0) : attachTime);
    }
    if (c->seat_ && c->keyboards_) {
        c->keyboard_ = {zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->keyboards_.get(), c->seat_.get()),
                        zwp_virtual_keyboard_v1_destroy};
        auto base = std::make_unique<KeymapFile>(defaultKeymapText());
        if (*base && !base->text.empty()) {
            c->baseKeymap_ = std::move(base);
            c->setKeymap(*c->baseKeymap_);
        }
    }
    if (!c->roundtrip()) return nullptr;
    return c;
}

Context::~Context() {
    attachment.reset();
    idleWatch.reset();
    captureBuffer.reset();
    keyboard_.reset();
    pointer_.reset();
    for (auto& o : outputs_) destroyOutput(*o);
    idle_.reset();
    screencopy_.reset();
    keyboards_.reset();
    pointers_.reset();
    xdgOutputs_.reset();
    seat_.reset();
    shm_.reset();
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

bool Context::roundtrip() {
    if (broken()) return false;
    if (wl_display_roundtrip(display_) < 0) return false;
    // An output that arrived in this round asked for its description: wait
    // for it too.
    bool pending = std::any_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->xdgOutput && !o->placed; });
    if (pending && wl_display_roundtrip(display_) < 0) return false;
    return !broken();
}

bool Context::flush() {
    if (broken()) return false;
    return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

bool Context::dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    wl_display* d = display_;
    while (!done()) {
        if (wl_display_dispatch_pending(d) < 0) return false;
        if (done()) break;
        if (wl_display_flush(d) < 0 && errno != EAGAIN) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (wl_display_prepare_read(d) != 0) continue;
        pollfd p{wl_display_get_fd(d), POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r <= 0) {
            wl_display_cancel_read(d);
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        if (wl_display_read_events(d) < 0) return false;
    }
    return !broken();
}

uint32_t Context::offered(std::string_view interface) const {
    for (const Global& g : globals_)
        if (g.interface == interface) return g.version;
    return 0;
}

void* Context::bind(const wl_interface* interface, uint32_t highest) {
    for (const Global& g : globals_)
        if (g.interface == interface->name)
            return wl_registry_bind(registry_, g.name, interface, std::min(g.version, highest));
    return nullptr;
}

bool Context::broken() const { return !display_ || wl_display_get_error(display_) != 0; }

CGRect Context::layout() const {
    bool any = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    for (const auto& p : outputs_) {
        const Output& o = *p;
        if (!o.placed || o.width <= 0 || o.height <= 0) continue;
        if (!any || o.x < left) left = o.x;
        if (!any || o.y < top) top = o.y;
        if (!any || o.x + o.width > right) right = o.x + o.width;
        if (!any || o.y + o.height > bottom) bottom = o.y + o.height;
        any = true;
    }
    return {double(left), double(top), double(right - left), double(bottom - top)};
}

std::vector<Output> Context::outputs() const {
    std::vector<Output> list;
    for (const auto& o : outputs_) list.push_back(*o);
    return list;
}

void Context::setKeymap(const KeymapFile& keymap) {
    if (!keyboard_ || !keymap) return;
    zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap.fd,
                                   uint32_t(keymap.text.size() + 1));
}

uint32_t Context::now() const {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now() - epoch_).count());
}

Context* context() {
    std::lock_guard lock(postLock());
    auto& c = current();
    if (c && c->broken()) disconnect();
    if (!c) {
        c = Context::connect();
        if (c) {
            ++generation;
            watchIdle(*c);
        }
    }
    return c.get();
}

Context* existingContext() { return current().get(); }

void disconnect() {
    std::lock_guard lock(postLock());
    auto& c = current();
    if (!c) return;
    if (!c->broken()) {
        releaseHeld(*c);
        if (c->attachment) c->attachment->release();
    }
    c.reset();
    ++generation;
}

uint64_t connectionGeneration() { return generation; }

}  // namespace platform::wayland
