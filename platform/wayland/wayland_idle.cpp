// The user's idle time on Wayland.
//
// org_kde_kwin_idle reports activity on the seat, the agent's own input
// included. So a watcher thread, on a connection of its own, keeps a 1 ms
// idle timer: each "resumed" event marks an activity, and one that arrives
// within ownInputWindow of the agent's own posting is taken for the agent's.
// The idle time is the time since the last activity left. Before the first
// one the watcher has seen, it counts from the watcher's start.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <wayland-client.h>

#include "idle-client-protocol.h"

#include "platform/wayland/wayland.h"

namespace platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// How late the compositor's report of the agent's own input may come.
constexpr std::chrono::milliseconds ownInputWindow{250};

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

}  // namespace

class IdleWatch {
public:
    // Watches the seat; posted: when the agent last posted input.
    static std::unique_ptr<IdleWatch, IdleWatchEnd> start(const std::atomic<int64_t>& posted) {
        quietLibrary();
        std::unique_ptr<IdleWatch, IdleWatchEnd> w(new IdleWatch(posted));
        w->display_ = wl_display_connect(nullptr);
        if (!w->display_) return nullptr;
        w->registry_ = wl_display_get_registry(w->display_);
        static const wl_registry_listener listener = {global, [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(w->registry_, &listener, w.get());
        if (wl_display_roundtrip(w->display_) < 0 || !w->seat_ || !w->idle_) return nullptr;
        w->timeout_ = org_kde_kwin_idle_get_idle_timeout(w->idle_, w->seat_, 1);
        static const org_kde_kwin_idle_timeout_listener timeoutListener = {
            [](void*, org_kde_kwin_idle_timeout*) {},
            [](void* data, org_kde_kwin_idle_timeout*) {
                auto* watch = static_cast<IdleWatch*>(data);
                int64_t t = nowNs();
                if (t - watch->posted_.load() > std::chrono::nanoseconds(ownInputWindow).count())
                    watch->lastActivity_ = t;
            }};
        org_kde_kwin_idle_timeout_add_listener(w->timeout_, &timeoutListener, w.get());
        if (wl_display_roundtrip(w->display_) < 0) return nullptr;
        w->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (w->wake_ < 0) return nullptr;
        w->lastActivity_ = nowNs();
        w->thread_ = std::thread([raw = w.get()] { raw->run(); });
        return w;
    }

    ~IdleWatch() {
        if (thread_.joinable()) {
            uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) ::close(wake_);
        if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
        if (idle_) org_kde_kwin_idle_destroy(idle_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) {
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
    }

    // Seconds since the last activity that wasn't the agent's.
    double idleSeconds() const { return std::max<int64_t>(0, nowNs() - lastActivity_.load()) / 1e9; }

private:
    explicit IdleWatch(const std::atomic<int64_t>& posted) : posted_(posted) {}

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* w = static_cast<IdleWatch*>(data);
        std::string_view i = interface;
        if (i == wl_seat_interface.name && !w->seat_)
            w->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (i == org_kde_kwin_idle_interface.name && !w->idle_)
            w->idle_ = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }

    // Dispatches the watcher's events until woken or the connection breaks.
    void run() {
        pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            if (wl_display_dispatch_pending(display_) < 0 || wl_display_flush(display_) < 0) return;
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
            if ((fds[0].revents & POLLIN) && wl_display_dispatch(display_) < 0) return;
        }
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    org_kde_kwin_idle* idle_ = nullptr;
    org_kde_kwin_idle_timeout* timeout_ = nullptr;
    int wake_ = -1;
    const std::atomic<int64_t>& posted_;
    std::atomic<int64_t> lastActivity_{0};  // ns on Clock
    std::thread thread_;  // last: it reads the members above
};

void IdleWatchEnd::operator()(IdleWatch* watch) const { delete watch; }

void notePosted() {
    if (Context* c = existingContext()) c->lastPosted = nowNs();
}

void watchIdle(Context& c) {
    c.idleWatch.reset();
    if (c.idle() && c.seat()) c.idleWatch = IdleWatch::start(c.lastPosted);
}

namespace {

double secondsSinceUserInput() {
    Context* c = context();
    if (!c || !c->idleWatch) return 0;
    return c->idleWatch->idleSeconds();
}

}  // namespace

const lnx::IdleSource idleSource{.secondsSinceUserInput = secondsSinceUserInput};

}  // namespace platform::wayland
