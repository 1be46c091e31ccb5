// The window list on X11: top-level windows in the server's stacking order,
// their frames, owners and layers.
//
// The order comes from XQueryTree(root), bottom to top: _NET_CLIENT_LIST_STACKING
// leaves out override-redirect menus and tooltips. Each root child is a
// window manager's frame holding a client (the window with WM_STATE), or a
// client itself (no window manager, or override-redirect).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/x11/x11.h"
#include "platform/x11/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

namespace x11 {

namespace {

// Window levels, as the system the protocol comes from numbers them.
constexpr int64_t normalLevel = 0;
constexpr int64_t floatingLevel = 3;
constexpr int64_t dockLevel = 20;
constexpr int64_t statusLevel = 25;
constexpr int64_t popUpMenuLevel = 101;
constexpr int64_t draggingLevel = 500;

struct Atoms {
    Atom supportingWmCheck, clientList, windowType, state, stateAbove;
    Atom desktop, dock, toolbar, menu, utility, splash, dialog, dropdown, popup, tooltip, notification,
        combo, dnd;
};

Atoms atoms(Display* dpy) {
    const char* names[] = {"_NET_SUPPORTING_WM_CHECK",
                           "_NET_CLIENT_LIST",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_ABOVE",
                           "_NET_WM_WINDOW_TYPE_DESKTOP",
                           "_NET_WM_WINDOW_TYPE_DOCK",
                           "_NET_WM_WINDOW_TYPE_TOOLBAR",
                           "_NET_WM_WINDOW_TYPE_MENU",
                           "_NET_WM_WINDOW_TYPE_UTILITY",
                           "_NET_WM_WINDOW_TYPE_SPLASH",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                           "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP",
                           "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                           "_NET_WM_WINDOW_TYPE_COMBO",
                           "_NET_WM_WINDOW_TYPE_DND"};
    Atom a[std::size(names)];
    XInternAtoms(dpy, const_cast<char**>(names), std::size(names), False, a);
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
            a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17]};
}

bool contains(const std::vector<uint32_t>& list, Atom atom) {
    return std::find(list.begin(), list.end(), atom) != list.end();
}

// The level of a window from its type and state; ordinary application
// windows (normal, dialog, utility, not kept above) are level 0.
int64_t layer(const Atoms& a, const std::vector<uint32_t>& types, const std::vector<uint32_t>& state,
              bool overrideRedirect) {
    if (contains(types, a.dnd)) return draggingLevel;
    if (contains(types, a.dropdown) || contains(types, a.popup) || contains(types, a.combo) ||
        contains(types, a.tooltip))
        return popUpMenuLevel;
    if (contains(types, a.notification)) return statusLevel;
    if (contains(types, a.dock)) return dockLevel;
    // Override-redirect windows are menus, tooltips and the like.
    if (overrideRedirect) return popUpMenuLevel;
    if (contains(types, a.menu) || contains(types, a.toolbar) || contains(state, a.stateAbove))
        return floatingLevel;
    return normalLevel;
}

// The on-screen top-levels, front to back; with a point, only those whose
// frame holds it, each with where its client window lies. Every query is
// sent for all windows at once and the replies collected afterwards: a
// handful of round trips however many windows there are. A window that
// vanishes meanwhile only gives an error reply.
std::vector<TopLevel> collect(Display* dpy, Origin origin, const platform::CGPoint* at) {
    std::vector<TopLevel> result;
    if (!dpy || lost()) return result;
    xcb_connection_t* c = XGetXCBConnection(dpy);
    if (xcb_connection_has_error(c)) return result;
    Atoms a = atoms(dpy);
    xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));

    auto checkCookie = requestProperty(c, root, a.supportingWmCheck, XA_WINDOW);
    auto clientListCookie = requestProperty(c, root, a.clientList, XA_WINDOW);
    auto tree = take(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    auto check = take(xcb_get_property_reply(c, checkCookie, nullptr));
    auto clientList = take(xcb_get_property_reply(c, clientListCookie, nullptr));
    bool managed = check && check->type != XCB_NONE;
    if (!tree) return result;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());

    // Attributes and geometry of every root child, top first; the first step
    // up from each managed client travels with them.
    struct Candidate {
        xcb_window_t frame;
        bool overrideRedirect;
        xcb_window_t client = XCB_NONE;
        int x, y, width, height;
    };
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = count - 1; i >= 0; --i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    // The client inside each frame: every managed client (_NET_CLIENT_LIST)
    // belongs to the root child among its ancestors. Walking up from the few
    // clients costs far fewer requests than searching down through every
    // frame's decorations.
    std::vector<uint32_t> managedClients = values(clientList.get());
    std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;  // (client, window reached)
    std::vector<xcb_query_tree_cookie_t> climbCookies;
    for (uint32_t client : managedClients) {
        climbing.push_back({client, client});
        climbCookies.push_back(xcb_query_tree(c, client));
    }
    std::vector<Candidate> candidates;
    for (int i = count - 1, k = 0; i >= 0; --i, ++k) {
        auto attributes = take(xcb_get_window_attributes_reply(c, attributeCookies[k], nullptr));
        auto geometry = take(xcb_get_geometry_reply(c, geometryCookies[k], nullptr));
        if (!attributes || !geometry) continue;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        int border = geometry->border_width;
        Candidate candidate{children[i], attributes->override_redirect != 0, XCB_NONE, geometry->x, geometry->y,
                            geometry->width + 2 * border, geometry->height + 2 * border};
        if (at && !platform::CGRectContainsPoint({static_cast<double>(candidate.x - origin.x),
                                                  static_cast<double>(candidate.y - origin.y),
                                                  static_cast<double>(candidate.width),
                                                  static_cast<double>(candidate.height)},
                                                 *at))
            continue;
        candidates.push_back(candidate);
    }
    std::map<xcb_window_t, xcb_window_t> clientOfFrame;
    for (int depth = 0; depth < 8 && !climbing.empty(); ++depth) {
        if (depth > 0)
            for (const auto& [client, reached] : climbing) climbCookies.push_back(xcb_query_tree(c, reached));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
        for (size_t k = 0; k < climbing.size(); ++k) {
            auto up = take(xcb_query_tree_reply(c, climbCookies[k], nullptr));
            if (!up) continue;  // gone meanwhile
            if (up->parent == root) clientOfFrame[climbing[k].second] = climbing[k].first;
            else if (up->parent != XCB_NONE) next.push_back({climbing[k].first, up->parent});
        }
        climbing.swap(next);
        climbCookies.clear();
    }

    std::vector<Candidate> clients;
    for (auto& candidate : candidates) {
        if (candidate.overrideRedirect) candidate.client = candidate.frame;
        else if (auto it = clientOfFrame.find(candidate.frame); it != clientOfFrame.end())
            candidate.client = it->second;
        if (candidate.client == XCB_NONE) {
            // A window manager's own window holds no client; with no window
            // manager, the root's children are the clients themselves.
            if (managed) continue;
            candidate.client = candidate.frame;
        }
        clients.push_back(candidate);
    }

    // Type, state and owner of every client, asked together; with a point,
    // where each client window lies too.
    std::vector<xcb_get_property_cookie_t> typeCookies, stateCookies;
    std::vector<xcb_get_geometry_cookie_t> clientGeometry;
    std::vector<xcb_translate_coordinates_cookie_t> clientPlace;
    std::vector<Window> windows;
    for (const auto& client : clients) {
        typeCookies.push_back(requestProperty(c, client.client, a.windowType, XA_ATOM));
        stateCookies.push_back(requestProperty(c, client.client, a.state, XA_ATOM));
        if (at) {
            clientGeometry.push_back(xcb_get_geometry(c, client.client));
            clientPlace.push_back(xcb_translate_coordinates(c, client.client, root, 0, 0));
        }
        windows.push_back(client.client);
    }
    std::vector<int32_t> pids = owners(dpy, askOwners(dpy, windows));
    pids.resize(clients.size(), 0);
    for (size_t k = 0; k < clients.size(); ++k) {
        auto types = values(take(xcb_get_property_reply(c, typeCookies[k], nullptr)).get());
        auto state = values(take(xcb_get_property_reply(c, stateCookies[k], nullptr)).get());
        int32_t pid = pids[k];
        const Candidate& client = clients[k];
        TopLevel top;
        top.window = client.client;
        top.frame = client.frame;
        top.bounds = {static_cast<double>(client.x - origin.x), static_cast<double>(client.y - origin.y),
                      static_cast<double>(client.width), static_cast<double>(client.height)};
        top.clientBounds = top.bounds;
        if (at) {
            auto geometry = take(xcb_get_geometry_reply(c, clientGeometry[k], nullptr));
            auto place = take(xcb_translate_coordinates_reply(c, clientPlace[k], nullptr));
            if (geometry && place)
                top.clientBounds = {static_cast<double>(place->dst_x - origin.x),
                                    static_cast<double>(place->dst_y - origin.y), static_cast<double>(geometry->width),
                                    static_cast<double>(geometry->height)};
        }
        if (contains(types, a.desktop)) continue;
        top.pid = pid > 0 ? pid : 0;
        top.layer = layer(a, types, state, client.overrideRedirect);
        result.push_back(top);
    }
    return result;
}

// The top-level at a point as the server finds it (the topmost mapped root
// child there, shapes honoured) when it is an ordinary case: a viewable
// window showing a client, not the desktop. A few requests however many
// windows there are; none when the full search must decide.
std::optional<TopLevel> serverTopLevelAt(Display* dpy, Origin origin, platform::CGPoint global) {
    xcb_connection_t* c = XGetXCBConnection(dpy);
    if (xcb_connection_has_error(c)) return std::nullopt;
    double rootX = std::floor(global.x) + origin.x, rootY = std::floor(global.y) + origin.y;
    if (rootX < INT16_MIN || rootX > INT16_MAX || rootY < INT16_MIN || rootY > INT16_MAX) return std::nullopt;
    Atoms a = atoms(dpy);
    xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
    auto checkCookie = requestProperty(c, root, a.supportingWmCheck, XA_WINDOW);
    auto clientListCookie = requestProperty(c, root, a.clientList, XA_WINDOW);
    auto at = take(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, root, root, static_cast<int16_t>(rootX), static_cast<int16_t>(rootY)),
        nullptr));
    auto check = take(xcb_get_property_reply(c, checkCookie, nullptr));
    auto clientList = take(xcb_get_property_reply(c, clientListCookie, nullptr));
    if (!at || at->child == XCB_NONE) return std::nullopt;
    bool managed = check && check->type != XCB_NONE;
    std::vector<uint32_t> clients = values(clientList.get());
    auto isClient = [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };

    xcb_window_t frame = at->child;
    auto attributesCookie = xcb_get_window_attributes(c, frame);
    auto geometryCookie = xcb_get_geometry(c, frame);
    auto treeCookie = xcb_query_tree(c, frame);
    auto attributes = take(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    auto geometry = take(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    auto tree = take(xcb_query_tree_reply(c, treeCookie, nullptr));
    if (!attributes || !geometry || !tree) return std::nullopt;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
        return std::nullopt;
    // The client: the window itself when it is one (or nothing manages
    // windows), else the frame's child that the window manager lists.
    xcb_window_t client = XCB_NONE;
    if (attributes->override_redirect || !managed || isClient(frame)) {
        client = frame;
    } else {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0, n = xcb_query_tree_children_length(tree.get()); i < n && client == XCB_NONE; ++i)
            if (isClient(children[i])) client = children[i];
    }
    if (client == XCB_NONE) return std::nullopt;

    auto typeCookie = requestProperty(c, client, a.windowType, XA_ATOM);
    auto stateCookie = requestProperty(c, client, a.state, XA_ATOM);
    auto clientGeometryCookie = xcb_get_geometry(c, client);
    auto placeCookie = xcb_translate_coordinates(c, client, root, 0, 0);
    auto pids = owners(dpy, askOwners(dpy, {static_cast<Window>(client)}));
    auto types = values(take(xcb_get_property_reply(c, typeCookie, nullptr)).get());
    auto state = values(take(xcb_get_property_reply(c, stateCookie, nullptr)).get());
    auto clientGeometry = take(xcb_get_geometry_reply(c, clientGeometryCookie, nullptr));
    auto place = take(xcb_translate_coordinates_reply(c, placeCookie, nullptr));
    if (contains(types, a.desktop)) return std::nullopt;

    int border = geometry->border_width;
    TopLevel top;
    top.window = client;
    top.frame = frame;
    top.bounds = {static_cast<double>(geometry->x - origin.x), static_cast<double>(geometry->y - origin.y),
                  static_cast<double>(geometry->width + 2 * border), static_cast<double>(geometry->height + 2 * border)};
    top.clientBounds = top.bounds;
    if (clientGeometry && place)
        top.clientBounds = {static_cast<double>(place->dst_x - origin.x), static_cast<double>(place->dst_y - origin.y),
                            static_cast<double>(clientGeometry->width), static_cast<double>(clientGeometry->height)};
    top.pid = !pids.empty() && pids[0] > 0 ? pids[0] : 0;
    top.layer = layer(a, types, state, attributes->override_redirect != 0);
    return top;
}

}  // namespace

std::vector<TopLevel> topLevels(Display* dpy) {
    if (!dpy || lost()) return {};
    return collect(dpy, primaryOrigin(dpy), nullptr);
}

std::optional<TopLevel> topLevelAt(Display* dpy, Origin origin, platform::CGPoint global) {
    if (!dpy || lost()) return std::nullopt;
    if (auto quick = serverTopLevelAt(dpy, origin, global)) return quick;
    auto found = collect(dpy, origin, &global);
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace x11
