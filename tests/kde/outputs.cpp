/*
 * Connects to a running KWin's Wayland socket and binds the output management global and every
 * output device global of version 2 or later. Listeners collect each device's name, its modes with
 * their pixel sizes and its current mode into one Outputs value, whose Device and Mode objects are
 * the listeners' user data. After three roundtrips it sorts the devices by name and builds one
 * configuration that sets each device's scale and an x position advanced by the current mode's
 * width in points. It then applies the configuration and polls until KWin sends applied or failed,
 * or ten seconds pass.
 */
#include "kde/outputs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <poll.h>

#include <wayland-client.h>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

namespace kde_outputs {

namespace {

// One mode a device advertises. The proxy is its identity, compared with Device::current, and the
// width and height in pixels come from the size event.
struct Mode {
    kde_output_device_mode_v2* proxy = nullptr;
    int width = 0, height = 0;
};

// Modes are held by unique_ptr so that the Mode address given to the mode listener stays valid
// when the vector grows. The current field keeps the raw proxy from the current_mode event, which
// scaleOutputs matches against modes by pointer.
struct Device {
    kde_output_device_v2* proxy = nullptr;
    std::string name;
    kde_output_device_mode_v2* current = nullptr;
    std::vector<std::unique_ptr<Mode>> modes;
};

struct Outputs {
    kde_output_management_v2* management = nullptr;
    std::vector<std::unique_ptr<Device>> devices;
    // Stays 0 until a configuration listener sets it; the wait loop in scaleOutputs ends as soon
    // as it is nonzero.
    int answer = 0;  // 1 applied, -1 failed
};

// The pixel width stored here is divided by the output's scale to place the next output.
void onModeSize(void* data, kde_output_device_mode_v2*, int32_t width, int32_t height) {
    static_cast<Mode*>(data)->width = width;
    static_cast<Mode*>(data)->height = height;
}
void onModeRefresh(void*, kde_output_device_mode_v2*, int32_t) {}
void onModePreferred(void*, kde_output_device_mode_v2*) {}
void onModeRemoved(void*, kde_output_device_mode_v2*) {}
// Positional initialization, so the handlers must follow the listener struct's event order; the
// unused events get empty handlers.
const kde_output_device_mode_v2_listener modeListener = {onModeSize, onModeRefresh, onModePreferred, onModeRemoved};

Device* deviceOf(void* data) { return static_cast<Device*>(data); }
void onGeometry(void*, kde_output_device_v2*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t) {}
void onCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) { deviceOf(data)->current = mode; }
// Each Mode is allocated on the heap and given to its own listener before it is moved into the
// vector, so later size events find the same object.
void onMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
    auto m = std::make_unique<Mode>();
    m->proxy = mode;
    kde_output_device_mode_v2_add_listener(mode, &modeListener, m.get());
    deviceOf(data)->modes.push_back(std::move(m));
}
void onDone(void*, kde_output_device_v2*) {}
void onScale(void*, kde_output_device_v2*, wl_fixed_t) {}
void onEdid(void*, kde_output_device_v2*, const char*) {}
void onEnabled(void*, kde_output_device_v2*, int32_t) {}
void onUuid(void*, kde_output_device_v2*, const char*) {}
void onSerial(void*, kde_output_device_v2*, const char*) {}
void onEisa(void*, kde_output_device_v2*, const char*) {}
void onCapabilities(void*, kde_output_device_v2*, uint32_t) {}
void onOverscan(void*, kde_output_device_v2*, uint32_t) {}
void onVrr(void*, kde_output_device_v2*, uint32_t) {}
void onRgbRange(void*, kde_output_device_v2*, uint32_t) {}
// A null name is stored as empty; names are the sort key that pairs devices with scales.
void onName(void* data, kde_output_device_v2*, const char* name) { deviceOf(data)->name = name ? name : ""; }
const kde_output_device_v2_listener deviceListener = {
    onGeometry, onCurrentMode, onMode,      onDone,       onScale,    onEdid,      onEnabled, onUuid,
    onSerial,   onEisa,        onCapabilities, onOverscan, onVrr,     onRgbRange, onName};

// Management is bound at version min(offered, 1). Devices are bound at exactly version 2 and only
// if offered at 2 or later, so older devices are neither listened to nor counted against the
// scales.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* o = static_cast<Outputs*>(data);
    if (std::string_view(interface) == kde_output_management_v2_interface.name) {
        o->management = static_cast<kde_output_management_v2*>(
            wl_registry_bind(registry, name, &kde_output_management_v2_interface, std::min(version, 1u)));
    } else if (std::string_view(interface) == kde_output_device_v2_interface.name && version >= 2) {
        auto d = std::make_unique<Device>();
        d->proxy = static_cast<kde_output_device_v2*>(wl_registry_bind(registry, name, &kde_output_device_v2_interface, 2));
        // The listener is attached before the next roundtrip, which is when the device's name and
        // mode events arrive.
        kde_output_device_v2_add_listener(d->proxy, &deviceListener, d.get());
        o->devices.push_back(std::move(d));
    }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onApplied(void* data, kde_output_configuration_v2*) { static_cast<Outputs*>(data)->answer = 1; }
void onFailed(void* data, kde_output_configuration_v2*) { static_cast<Outputs*>(data)->answer = -1; }
const kde_output_configuration_v2_listener configurationListener = {onApplied, onFailed};

// Deleter for the display's unique_ptr, so every return from scaleOutputs, early ones included,
// disconnects.
struct DisplayClose {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

}  // namespace

std::string scaleOutputs(const testing_support::KWin& kwin, const std::vector<double>& scales) {
    auto env = kwin.env();
    std::string socket = *env["XDG_RUNTIME_DIR"] + "/" + *env["WAYLAND_DISPLAY"];
    std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(socket.c_str()));
    if (!display) return "can't connect to " + socket;
    Outputs o;
    wl_registry* registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &registryListener, &o);
    // The globals; the devices' names and modes; the modes' sizes.
    for (int i = 0; i < 3; ++i) wl_display_roundtrip(display.get());
    if (!o.management) return "KWin offers no output management";
    // For example, two scales against three bound devices returns "KWin has 3 outputs".
    if (o.devices.size() != scales.size()) return "KWin has " + std::to_string(o.devices.size()) + " outputs";
    // Sorting by name makes scales[i] go to the i-th output in name order, whatever order the
    // globals came in.
    std::sort(o.devices.begin(), o.devices.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(o.management);
    kde_output_configuration_v2_add_listener(configuration, &configurationListener, &o);
    int x = 0;
    for (size_t i = 0; i < scales.size(); ++i) {
        const Device& d = *o.devices[i];
        // A current_mode proxy that matches none of the device's recorded modes ends the call with
        // an error.
        auto mode = std::find_if(d.modes.begin(), d.modes.end(), [&](const auto& m) { return m->proxy == d.current; });
        if (mode == d.modes.end()) return d.name + " has no current mode";
        kde_output_configuration_v2_scale(configuration, d.proxy, wl_fixed_from_double(scales[i]));
        kde_output_configuration_v2_position(configuration, d.proxy, x, 0);
        // The next output starts where this one ends in points: 1920 pixels at scale 2 gives x =
        // 960, at 1.5 gives 1280, and lround rounds any half away from zero.
        x += int(std::lround((*mode)->width / scales[i]));
    }
    kde_output_configuration_v2_apply(configuration);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (o.answer == 0 && std::chrono::steady_clock::now() < end) {
        // Flushing first sends the apply request. The 100 ms poll timeout lets the deadline be
        // checked even when nothing arrives, and a dispatch error leaves the loop with answer
        // still 0.
        wl_display_flush(display.get());
        pollfd fd{wl_display_get_fd(display.get()), POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0 && wl_display_dispatch(display.get()) < 0) break;
    }
    // An empty string means KWin applied the configuration.
    std::string why = o.answer == 1 ? "" : o.answer == -1 ? "KWin refused the configuration" : "KWin didn't answer";
    kde_output_configuration_v2_destroy(configuration);
    for (auto& d : o.devices) {
        for (auto& m : d->modes) kde_output_device_mode_v2_destroy(m->proxy);
        kde_output_device_v2_destroy(d->proxy);
    }
    kde_output_management_v2_destroy(o.management);
    wl_registry_destroy(registry);
    return why;
}

}  // namespace kde_outputs
