// Window properties read the one way the backend reads them: XCB requests
// sent together, their replies collected afterwards (x11_properties.cpp).
#pragma once

#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace x11 {

// A reply that frees itself.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> take(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Asks for a property (up to 256 KB of it); with remove, it is deleted once read.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, Window w, Atom property, Atom type,
                                          bool remove = false);

// The 32-bit values of a property reply; empty when absent or of another form.
std::vector<uint32_t> values(const xcb_get_property_reply_t* reply);

// The owner queries of some windows, sent and not yet answered: ownerPids()
// in two halves, so that other requests can travel with them.
struct OwnerQueries {
    bool hasRes = false;
    std::vector<xcb_get_property_cookie_t> claimed;  // _NET_WM_PID
    std::vector<xcb_res_query_client_ids_cookie_t> known;  // X-Resource, when the server has it
};
OwnerQueries askOwners(Display* dpy, const std::vector<Window>& windows);
// Their pids, as ownerPids() gives them.
std::vector<int32_t> owners(Display* dpy, const OwnerQueries& asked);

}  // namespace x11
