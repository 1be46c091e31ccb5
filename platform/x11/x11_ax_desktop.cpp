// What the accessibility lookups ask of the X desktop: the bus address the bus
// launcher publishes on the root window, the window at a point and the owner
// of the focused window.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/x11/ax_desktop.h"
#include "platform/x11/x11.h"

namespace platform::ax {

namespace {

template <typename T>
std::unique_ptr<T, decltype(&std::free)> take(T* reply) {
    return {reply, &std::free};
}

// The process of the client that made the window: from the server
// (X-Resource), else from _NET_WM_PID.
int32_t ownerOf(Display* dpy, xcb_connection_t* c, xcb_window_t window) {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (res && res->present) {
        xcb_res_client_id_spec_t query{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto ids = take(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &query), nullptr));
        if (ids)
            for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it))
                if (it.data->length >= 4) return static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
    }
    auto wmPid = static_cast<xcb_atom_t>(XInternAtom(dpy, "_NET_WM_PID", False));
    auto reply = take(xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmPid, XA_CARDINAL, 0, 1), nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
        return static_cast<int32_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply.get())));
    return 0;
}

// Window levels at or above this are menus, tooltips and the like.
constexpr int64_t popUpMenuLevel = 101;

}  // namespace

std::string desktopBusAddress() {
    Display* dpy = x11::display();
    if (!dpy) return "";
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string address;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "AT_SPI_BUS", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        address.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return address;
}

std::optional<WindowAt> desktopWindowAt(double x, double y) {
    Display* dpy = x11::display();
    if (!dpy) return std::nullopt;
    x11::Origin origin = x11::primaryOrigin(dpy);
    for (const x11::TopLevel& top : x11::topLevels(dpy)) {
        if (!CGRectContainsPoint(top.bounds, {x, y})) continue;
        WindowAt at;
        at.x = static_cast<int>(std::floor(x)) + origin.x;
        at.y = static_cast<int>(std::floor(y)) + origin.y;
        at.frame = {static_cast<int>(top.bounds.x) + origin.x, static_cast<int>(top.bounds.y) + origin.y,
                    static_cast<int>(top.bounds.width), static_cast<int>(top.bounds.height)};
        at.client = at.frame;
        at.pid = top.pid;
        at.popup = top.layer >= popUpMenuLevel;
        // Where the client's own window lies inside its frame: toolkits that
        // count from their window count from there.
        xcb_connection_t* c = XGetXCBConnection(dpy);
        auto root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
        auto client = static_cast<xcb_window_t>(top.window);
        auto geometryCookie = xcb_get_geometry(c, client);
        auto placeCookie = xcb_translate_coordinates(c, client, root, 0, 0);
        auto geometry = take(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        auto place = take(xcb_translate_coordinates_reply(c, placeCookie, nullptr));
        if (geometry && place) at.client = {place->dst_x, place->dst_y, geometry->width, geometry->height};
        return at;
    }
    return std::nullopt;
}

std::optional<int32_t> desktopActivePid() {
    Display* dpy = x11::display();
    if (!dpy || x11::lost()) return std::nullopt;
    xcb_connection_t* c = XGetXCBConnection(dpy);
    auto root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
    xcb_window_t window = XCB_NONE;
    // The window manager's word first; the server's input focus without one.
    auto active = take(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, static_cast<xcb_atom_t>(XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False)), XA_WINDOW, 0, 1), nullptr));
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_NONE) {
        auto focus = take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (focus && focus->focus != root && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) window = focus->focus;
    }
    if (window == XCB_NONE) return std::nullopt;
    int32_t pid = ownerOf(dpy, c, window);
    if (pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace platform::ax
