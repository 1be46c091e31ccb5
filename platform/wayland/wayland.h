// Wayland client code every Wayland backend shares, and the wlroots
// backend's operations (wlr/ for its protocols, sway/ for sway's IPC).
//
// One Context per compositor connection: the globals it offers, its outputs
// with their places in the layout, the one virtual keyboard and one virtual
// pointer the agent keeps for the connection's whole life (a new virtual
// keyboard makes clients re-attach and drop the first keys they get), and
// everything else that lives as long as the connection (the capture buffer,
// the idle watch).
//
// The global display space is the compositor's layout space: its origin is
// the top-left corner of the output placed at 0,0, and every output's
// position comes from xdg-output (plain wl_output reports 0,0 for all).
//
// The operations below have the names and signatures of platform.h's, in
// namespace platform::wayland.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/frame_cache.h"
#include "platform/linux/idle_source.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

struct wl_buffer;
struct wl_interface;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_shm_pool;
struct wl_seat;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_screencopy_manager_v1;
struct org_kde_kwin_idle;

namespace platform::wayland {

class VirtualInput;  // wlr/input.h

// A proxy owned by one object, destroyed with it by its protocol's
// destructor request.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// One output of the layout, in logical (layout) pixels.
struct Output {
    uint32_t globalName = 0;  // the registry name: stable for the output's life
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name;         // "HEADLESS-1", "DP-2" …
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool placed = false;      // xdg-output has told position and size
};

// An XKB keymap in the form a virtual keyboard uploads: text, and a sealed
// memory file holding it with its terminating NUL.
struct KeymapFile {
    std::string text;
    int fd = -1;
    KeymapFile() = default;
    explicit KeymapFile(std::string keymapText);
    ~KeymapFile();
    KeymapFile(const KeymapFile&) = delete;
    KeymapFile& operator=(const KeymapFile&) = delete;
    explicit operator bool() const { return fd >= 0; }
};

// A shared-memory buffer the compositor draws into, kept while its format
// and size stay.
class ShmBuffer {
public:
    ShmBuffer() = default;
    ~ShmBuffer() { reset(); }
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // Makes the buffer fit; false when shared memory can't be had.
    bool prepare(wl_shm* shm, uint32_t format, int width, int height, int stride);
    void reset();

    wl_buffer* buffer() const { return buffer_; }
    uint8_t* data() const { return static_cast<uint8_t*>(data_); }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    wl_shm_pool* pool_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    uint32_t format_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;
};

// What a backend keeps with a connection beyond what is here (its own
// protocols' objects, its devices): made by the backend, destroyed with the
// connection before the display goes.
class Attachment {
public:
    virtual ~Attachment() = default;
    // Releases what the agent holds through it, on a connection still alive
    // that is about to be dropped.
    virtual void release() {}
};

class IdleWatch;
struct IdleWatchEnd {
    void operator()(IdleWatch* watch) const;
};

// The window toScreen found at a point, for the windowAtScreen of the same
// element lookup: the window system's windows are read once a lookup.
struct WindowLookup {
    lnx::ScreenPoint point;
    std::optional<lnx::WindowAt> window;
};

class Context {
public:
    // Connects to the compositor named by WAYLAND_DISPLAY (and
    // XDG_RUNTIME_DIR); none when it can't be reached or the connection
    // breaks while the globals are read.
    static std::unique_ptr<Context> connect();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Sends what is queued and waits until the compositor has handled it;
    // false once the connection is broken.
    bool roundtrip();
    // Sends what is queued without waiting; false once broken.
    bool flush();
    bool broken() const;
    // Dispatches events until done() holds; false when the connection
    // breaks or the deadline passes first.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

    wl_display* display() const { return display_; }
    wl_shm* shm() const { return shm_.get(); }
    wl_seat* seat() const { return seat_.get(); }
    // True when the seat said it has a keyboard: asking one of a seat
    // without brings some compositors down (mutter 43).
    bool seatHasKeyboard() const { return seatCapabilities_.value_or(0) & 2u; }  // WL_SEAT_CAPABILITY_KEYBOARD
    zwlr_virtual_pointer_v1* pointer() const { return pointer_.get(); }
    zwp_virtual_keyboard_v1* keyboard() const { return keyboard_.get(); }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_.get(); }
    org_kde_kwin_idle* idle() const { return idle_.get(); }

    // Input synthesis needs the virtual pointer and keyboard; capture needs
    // shared memory, screencopy and xdg-output.
    bool canSynthesize() const { return pointer_ && keyboard_ && baseKeymap_; }
    bool canCapture() const { return shm_ && screencopy_ && xdgOutputs_; }

    // The version the compositor offers a global interface at; 0 when it
    // offers none.
    uint32_t offered(std::string_view interface) const;
    // Binds the first global of that interface at its offered version, at
    // most `highest`; null when none is offered.
    void* bind(const wl_interface* interface, uint32_t highest);

    // The outputs, in the order the compositor announced them.
    std::vector<Output> outputs() const;
    // The smallest rectangle holding every output: the extent of absolute
    // pointer motion.
    CGRect layout() const;

    // The keymap the virtual keyboard has when it isn't typing text.
    const KeymapFile& baseKeymap() const { return *baseKeymap_; }
    // Makes the virtual keyboard's keymap this one.
    void setKeymap(const KeymapFile& keymap);

    // Milliseconds for event timestamps: one clock for everything posted.
    uint32_t now() const;
    // When the virtual keyboard was made.
    std::chrono::steady_clock::time_point keyboardMade() const { return epoch_; }
    // When the virtual pointer's first event may go: at once on a seat that
    // had a pointer already, else attachTime after it was made.
    std::chrono::steady_clock::time_point pointerReady() const { return pointerReady_; }

    // Where the agent last put the pointer, in the global space; none before
    // its first move.
    std::optional<CGPoint> pointerLocation;

    // The buffer captures are copied into, and the scaled image.
    ShmBuffer captureBuffer;
    std::vector<uint8_t> scaled;
    // The last copy's pixels, to tell which rows the next one changed, and
    // the frame scaled from them (wlr_screencopy.cpp).
    std::vector<uint8_t> lastCopy;
    platform::FrameCache frames;
    // The last element lookup's window.
    std::optional<WindowLookup> lookup;

    // When the agent last posted input, in ns on the steady clock: its own
    // input is no user activity.
    std::atomic<int64_t> lastPosted{INT64_MIN / 2};
    // Watches the seat's activity while the connection lasts (wayland_idle.cpp).
    std::unique_ptr<IdleWatch, IdleWatchEnd> idleWatch;

private:
    Context() = default;
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);
    static void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    void addOutput(uint32_t name, uint32_t version);
    void describe(Output& output);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    Owned<wl_shm> shm_{nullptr, nullptr};
    Owned<wl_seat> seat_{nullptr, nullptr};
    Owned<zxdg_output_manager_v1> xdgOutputs_{nullptr, nullptr};
    Owned<zwlr_virtual_pointer_manager_v1> pointers_{nullptr, nullptr};
    Owned<zwp_virtual_keyboard_manager_v1> keyboards_{nullptr, nullptr};
    Owned<zwlr_screencopy_manager_v1> screencopy_{nullptr, nullptr};
    Owned<org_kde_kwin_idle> idle_{nullptr, nullptr};
    Owned<zwlr_virtual_pointer_v1> pointer_{nullptr, nullptr};
    Owned<zwp_virtual_keyboard_v1> keyboard_{nullptr, nullptr};
    std::unique_ptr<KeymapFile> baseKeymap_;
    std::vector<std::unique_ptr<Output>> outputs_;  // listeners hold their addresses
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point pointerReady_ = epoch_;
    std::optional<uint32_t> seatCapabilities_;  // as the seat first told them, before our devices
    struct Global {
        uint32_t name;
        std::string interface;
        uint32_t version;
    };
    std::vector<Global> globals_;  // every global offered, for backends that bind their own

public:
    Owned<VirtualInput> input{nullptr, nullptr};  // the input layer's devices, made on first input (wlr/input.h)
    std::unique_ptr<Attachment> attachment;       // the backend's own, when it has one
};

// The base keymap: xkbcommon's defaults (and XKB_DEFAULT_* where set), as the
// compositor gives a keyboard it knows nothing about (wayland_keymap.cpp).
std::string defaultKeymapText();

// WORKAROUND: on a seat that had no pointer or no keyboard, a new one makes
// every client bind it anew (wl_seat.capabilities, then get_pointer or
// get_keyboard), and events that reach the compositor before a client has
// done so are lost to it: a first click goes nowhere, the first keys vanish.
// The device's first event waits this long after the device was made.
constexpr std::chrono::milliseconds attachTime{1000};

// Sends libwayland's own messages nowhere; once, before the first connection.
void quietLibrary();

// The process's connection: opened on first use, opened again on the next
// call after it broke; null while no compositor can be reached.
Context* context();
// The process's connection as it is, without connecting; may be broken.
Context* existingContext();
// Drops the process's connection (tests; a lost compositor).
void disconnect();
// Changes whenever the process's connection is replaced.
uint64_t connectionGeneration();

// ---- The platform operations ---------------------------------------------------

// The wlroots backend's event source and pointer query (wlr/input.cpp).
CGEventSourceRef CGEventSourceCreate(int state);
// The other input rows are the shared input layer's (wlr/input.h).
CGEventRef CGEventCreate(const CGEventSource* source);

// Its permissions (wlr/wlr_backend.cpp, wlr/wlr_screencopy.cpp).
bool AXIsProcessTrusted();
bool CGPreflightScreenCaptureAccess();

// The wlroots backend's table (wlr/wlr_backend.cpp).
const Backend& backend();

// Its other rows by name, for tests and benchmarks that drive it directly.
inline CGWindowList CGWindowListCopyWindowInfo(uint32_t options, uint32_t window) {
    return backend().CGWindowListCopyWindowInfo(options, window);
}
inline std::optional<NSRunningApplication> frontmostApplication() { return backend().frontmostApplication(); }
inline std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    return backend().runningApplicationWithProcessIdentifier(pid);
}
inline double CGEventSourceSecondsSinceLastEventType(int state, uint32_t eventType) {
    return backend().CGEventSourceSecondsSinceLastEventType(state, eventType);
}
inline ShareableContentResult getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) {
    return backend().getShareableContent(excludingDesktopWindows, onScreenWindowsOnly);
}
inline CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config) {
    return backend().captureImage(filter, config);
}
inline std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    return backend().jpeg(image, quality);
}

// ---- Inside the backend ----------------------------------------------------------

// Held by everything that posts input or replaces the connection: the input
// layer's lock (wlr/input.cpp).
std::recursive_mutex& postLock();
// Releases every key and button the agent holds on this connection; what is
// held goes with the connection (wlr/input.cpp).
void releaseHeld(Context& c);

// When the agent last posted input: its own input is no user activity.
void notePosted();
// Starts watching the seat's activity on the connection (wayland_idle.cpp).
void watchIdle(Context& c);
// The idle source over that watch.
extern const lnx::IdleSource idleSource;

}  // namespace platform::wayland
