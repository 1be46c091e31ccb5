#include "platform/linux/atspi/atspi_menus.h"

#include "platform/linux/atspi/atspi_bounds.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

namespace {

// The children of the objects of one level of a breadth-first walk, each
// with its role, states and extents and the index of its parent; no more
// than the walk's bound in all (`seen` counts across levels). Fails when the
// budget runs out.
struct Described {
    Object object;
    size_t parent;
    std::optional<uint32_t> role;
    std::optional<uint64_t> states;
    std::optional<Box> box;
};

std::optional<std::vector<Described>> nextLevel(Session& s, const std::vector<Object>& level, AtspiCoordType type,
                                                size_t& seen) {
    Batch children(s.bus, s.quiet);
    std::vector<size_t> asked;
    for (const Object& o : level) asked.push_back(getChildren(children, o));
    if (!children.run()) return std::nullopt;
    struct Asked {
        Object object;
        size_t parent, role, state, extents;
    };
    std::vector<Asked> kids;
    Batch details(s.bus, s.quiet);
    for (size_t k = 0; k < level.size(); ++k)
        for (const Object& o : objectsOf(children.reply(asked[k]), level[k].bus)) {
            if (seen++ >= maxWalk) break;
            kids.push_back({o, k, getRole(details, o), getState(details, o), getExtents(details, o, type)});
        }
    if (!details.run()) return std::nullopt;
    std::vector<Described> described;
    for (const Asked& c : kids)
        described.push_back({c.object, c.parent, roleOf(details.reply(c.role)), statesOf(details.reply(c.state)),
                             boxOf(details.reply(c.extents))});
    return described;
}

}  // namespace

// An open menu at the point: the item (or, where a toolkit gives the open
// menu extents of its own, the menu) under it. Menus are found below the
// application's windows, breadth first through the containers that can hold
// them, and only through what is showing; a submenu open over its parent is
// deeper, so the deepest match wins. A panel that fills the popup window
// exactly (Firefox's main menu) is taken as the open menu too. None when no
// open menu holds the point; fails when the budget runs out.
std::optional<std::optional<Object>> openMenuAt(Session& s, const std::vector<Window>& windows, const WindowAt& at) {
    const int px = at.x, py = at.y;
    auto fillsPopup = [&](const Box& b) {
        return b.x == at.frame.x && b.y == at.frame.y && b.width == at.frame.width && b.height == at.frame.height;
    };
    auto container = [](uint32_t role) {
        switch (role) {
        case ATSPI_ROLE_APPLICATION:
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_SCROLL_PANE:  // LibreOffice's menu bar sits in one
        case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_MENU_BAR:
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_POPUP_MENU: return true;
        default: return false;
        }
    };
    auto menu = [](uint32_t role) { return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU; };
    struct Node {
        Object object;
        uint32_t role;
    };
    std::vector<Node> frontier;
    for (const Window& w : windows)
        if (has(w.states, ATSPI_STATE_SHOWING)) frontier.push_back({w.object, ATSPI_ROLE_FRAME});
    std::optional<Object> found;
    size_t seen = 0;
    for (int depth = 0; depth < maxDepth && !frontier.empty() && seen < maxWalk; ++depth) {
        std::vector<Object> level;
        for (const Node& n : frontier) level.push_back(n.object);
        auto kids = nextLevel(s, level, ATSPI_COORD_TYPE_SCREEN, seen);
        if (!kids) return std::nullopt;
        std::vector<Node> next;
        for (const Described& c : *kids) {
            if (!c.role || !c.states || !has(*c.states, ATSPI_STATE_SHOWING)) continue;
            bool inside = c.box && c.box->width > 0 && c.box->height > 0 && c.box->contains(px, py);
            if (inside && (menu(frontier[c.parent].role) || menu(*c.role) || fillsPopup(*c.box))) found = c.object;
            if (container(*c.role)) next.push_back({c.object, *c.role});
        }
        frontier.swap(next);
    }
    return found;
}

// The item under the point in an open GTK 4 popover menu, with its record.
// GTK 4 counts a popover's extents from a corner of its own choosing, not
// from the popover's window, and marks nothing as showing: the open menu is
// the visible one of the popup window's size, and inside it the point is
// counted from the menu's own corner. Menus hang below the widgets that open
// them (a menu button, a text view), so every visible object is looked at,
// breadth first and no more than the usual bound. None when no such menu is
// found; fails when the budget runs out.
std::optional<std::optional<Found>> openPopoverAt(Session& s, const std::vector<Window>& windows, const WindowAt& at) {
    auto item = [](uint32_t role) {
        return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
               role == ATSPI_ROLE_RADIO_MENU_ITEM;
    };
    const int dx = at.x - at.client.x, dy = at.y - at.client.y;
    struct Node {
        Object object;
        std::optional<Box> menu;  // the open menu's box, below it
    };
    std::vector<Node> frontier;
    for (const Window& w : windows) frontier.push_back({w.object, std::nullopt});
    std::optional<Object> menu, found;
    size_t seen = 0;
    for (int depth = 0; depth < maxDepth && !frontier.empty() && seen < maxWalk; ++depth) {
        std::vector<Object> level;
        for (const Node& n : frontier) level.push_back(n.object);
        auto kids = nextLevel(s, level, ATSPI_COORD_TYPE_WINDOW, seen);
        if (!kids) return std::nullopt;
        std::vector<Node> next;
        for (const Described& c : *kids) {
            if (!c.role || !c.states || !c.box || !has(*c.states, ATSPI_STATE_VISIBLE)) continue;
            const std::optional<Box>& open = frontier[c.parent].menu;
            if (open) {
                // Inside the open menu: only what holds the point.
                Box inMenu{c.box->x - open->x, c.box->y - open->y, c.box->width, c.box->height};
                if (!inMenu.contains(dx, dy)) continue;
                if (item(*c.role)) found = c.object;
                next.push_back({c.object, open});
            } else if ((*c.role == ATSPI_ROLE_MENU || *c.role == ATSPI_ROLE_POPUP_MENU) && !menu &&
                       c.box->width == at.client.width && c.box->height == at.client.height) {
                menu = c.object;
                next = {{c.object, *c.box}};  // nothing outside it matters now
                break;
            } else {
                next.push_back({c.object, std::nullopt});
            }
        }
        frontier.swap(next);
    }
    if (!menu) return std::optional<Found>();
    auto record = readRecord(s, found ? *found : *menu);
    if (!record) return std::nullopt;
    return std::optional<Found>(Found{found ? *found : *menu, std::move(*record)});
}

}  // namespace platform::ax
