// Window properties and the processes that own windows, read one way: XCB
// requests sent together, their replies collected afterwards.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_properties.h"

namespace x11 {

namespace {

// Longest property read, in 32-bit units.
constexpr uint32_t maxLength = 1 << 16;

}  // namespace

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, Window w, Atom property, Atom type, bool remove) {
    return xcb_get_property(c, remove, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(property),
                            static_cast<xcb_atom_t>(type), 0, maxLength);
}

std::vector<uint32_t> values(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32 || reply->type == XCB_NONE) return {};
    auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

std::string propertyBytes(Display* dpy, Window window, Atom property, Atom type, bool remove) {
    xcb_connection_t* c = XGetXCBConnection(dpy);
    auto reply = take(xcb_get_property_reply(c, requestProperty(c, window, property, type, remove), nullptr));
    if (!reply || reply->type == XCB_NONE || reply->format != 8) return "";
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<uint32_t> propertyValues(Display* dpy, Window window, Atom property, Atom type) {
    xcb_connection_t* c = XGetXCBConnection(dpy);
    return values(take(xcb_get_property_reply(c, requestProperty(c, window, property, type), nullptr)).get());
}

OwnerQueries askOwners(Display* dpy, const std::vector<Window>& windows) {
    OwnerQueries asked;
    xcb_connection_t* c = XGetXCBConnection(dpy);
    if (xcb_connection_has_error(c)) return asked;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    asked.hasRes = res && res->present;
    Atom wmPid = atom(dpy, "_NET_WM_PID");
    for (Window w : windows) {
        asked.claimed.push_back(requestProperty(c, w, wmPid, XA_CARDINAL));
        if (asked.hasRes) {
            xcb_res_client_id_spec_t query{static_cast<uint32_t>(w), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            asked.known.push_back(xcb_res_query_client_ids(c, 1, &query));
        }
    }
    return asked;
}

std::vector<int32_t> owners(Display* dpy, const OwnerQueries& asked) {
    std::vector<int32_t> pids(asked.claimed.size(), 0);
    xcb_connection_t* c = XGetXCBConnection(dpy);
    for (size_t k = 0; k < asked.claimed.size(); ++k) {
        auto claimed = values(take(xcb_get_property_reply(c, asked.claimed[k], nullptr)).get());
        int32_t pid = 0;
        if (asked.hasRes) {
            if (auto ids = take(xcb_res_query_client_ids_reply(c, asked.known[k], nullptr))) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem && pid <= 0;
                     xcb_res_client_id_value_next(&it)) {
                    // Only pids were asked for: every value is one.
                    if (it.data->length >= 4) pid = static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
                }
            }
        }
        if (pid <= 0 && !claimed.empty()) pid = static_cast<int32_t>(claimed[0]);
        pids[k] = pid > 0 ? pid : 0;
    }
    return pids;
}

std::vector<int32_t> ownerPids(Display* dpy, const std::vector<Window>& windows) {
    auto pids = owners(dpy, askOwners(dpy, windows));
    pids.resize(windows.size(), 0);
    return pids;
}

std::vector<int32_t> clientPids(Display* dpy) {
    std::vector<int32_t> pids;
    xcb_connection_t* c = XGetXCBConnection(dpy);
    if (xcb_connection_has_error(c)) return pids;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (!res || !res->present) return pids;
    xcb_res_client_id_spec_t query{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};  // every client
    auto ids = take(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &query), nullptr));
    if (!ids) return pids;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (it.data->length < 4) continue;
        auto pid = static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    return pids;
}

}  // namespace x11
