// Accessibility elements on Linux desktops, through AT-SPI.
//
// The element at a point is looked for only inside the top-level window that
// the window system shows frontmost there: AT-SPI knows every application's
// windows but not how they are stacked. Roles are reported in the vocabulary
// hosts already know (AXButton, AXTextField …). An element's value or text is
// never read.
//
// The AT-SPI protocol is spoken with GDBus on a connection of our own.
// WORKAROUND: libatspi handles incoming signals while it waits for a reply,
// and its handlers make calls of their own, which deadlocks inside libdbus
// (seen with GTK 3 and at-spi2-core 2.46); GDBus waits on its own thread.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cmath>
#include <map>
#include <string>

#include "platform/linux/linux.h"

namespace platform {

// An accessible object: the bus name of its application and its object path.
struct AXUIElement {
    bool systemWide = false;
    std::string bus;
    std::string path;
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
constexpr const char* collectionInterface = "org.a11y.atspi.Collection";
constexpr const char* nullPath = "/org/a11y/atspi/null";
// How long one application may take to answer one call.
constexpr int callTimeoutMs = 1500;

GDBusConnection* connection = nullptr;
unsigned connections = 0;  // how many were made: names are per connection

// The accessibility bus's address: what the desktop publishes (on X, the root
// window property the bus launcher sets), else the session bus's org.a11y.Bus.
std::string busAddress() {
    if (std::string address = lnx::windowSystem().accessibilityBus(); !address.empty()) return address;
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
        g_clear_error(&error);
        return "";
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
        g_clear_error(&error);
        return "";
    }
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string result = address ? address : "";
    g_variant_unref(reply);
    return result;
}

// The connection to the accessibility bus, made on first use and again after
// it was lost; null while there is no bus.
GDBusConnection* bus() {
    if (connection && g_dbus_connection_is_closed(connection)) g_clear_object(&connection);
    if (connection) return connection;
    std::string address = busAddress();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (connection) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        ++connections;
    }
    return connection;
}

// A reply that unrefs itself.
struct Reply {
    GVariant* value = nullptr;
    Reply(GVariant* v) : value(v) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (value) g_variant_unref(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType) {
    GDBusConnection* c = bus();
    if (!c) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

struct Object {
    std::string bus;
    std::string path;
};

// The (so) references in an a(so) array.
std::vector<Object> objects(GVariant* array) {
    std::vector<Object> result;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar *name, *path;
    while (g_variant_iter_next(&iter, "(&s&o)", &name, &path))
        if (std::string(path) != nullPath) result.push_back({name, path});
    return result;
}

std::vector<Object> children(const Object& o) {
    Reply reply = call(o.bus, o.path, accessibleInterface, "GetChildren", nullptr, "(a(so))");
    if (!reply) return {};
    GVariant* array = g_variant_get_child_value(reply.value, 0);
    auto result = objects(array);
    g_variant_unref(array);
    return result;
}

// The state set as a 64-bit mask, or none.
std::optional<uint64_t> states(const Object& o) {
    Reply reply = call(o.bus, o.path, accessibleInterface, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply.value, 0);
    gsize count = 0;
    const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
    uint64_t mask = 0;
    if (count >= 1) mask |= words[0];
    if (count >= 2) mask |= static_cast<uint64_t>(words[1]) << 32;
    g_variant_unref(array);
    return mask;
}

bool hasState(const Object& o, AtspiStateType state) {
    auto mask = states(o);
    return mask && (*mask >> state) & 1;
}

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

std::optional<ScreenRect> extents(const Object& o) {
    Reply reply = call(o.bus, o.path, componentInterface, "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
                       "((iiii))");
    if (!reply) return std::nullopt;
    ScreenRect r;
    g_variant_get(reply.value, "((iiii))", &r.x, &r.y, &r.width, &r.height);
    return r;
}

// The process behind a bus connection. A unique connection name is never
// given to another connection on the same bus, so its pid is kept.
std::optional<int32_t> pidOf(const std::string& name) {
    static std::map<std::string, int32_t> known;
    static unsigned knownOn = 0;
    if (knownOn != connections || known.size() > 4096) {
        known.clear();
        knownOn = connections;
    }
    if (auto it = known.find(name); it != known.end()) return it->second;
    Reply reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.value, "(u)", &pid);
    if (name.starts_with(":")) known[name] = static_cast<int32_t>(pid);
    return static_cast<int32_t>(pid);
}

// The applications registered on the bus.
std::vector<Object> applications() {
    return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
}

// The accessible window of the application with this pid that stands for the
// X window with these bounds (screen coordinates), or none.
std::optional<Object> windowFor(int32_t pid, const ScreenRect& bounds, int px, int py) {
    std::optional<Object> best;
    double bestScore = INFINITY;
    for (const Object& app : applications()) {
        if (pidOf(app.bus) != pid) continue;
        std::vector<Object> windows = children(app);
        // One window: the X window at the point can only be that one.
        if (windows.size() == 1 && !best) return windows[0];
        for (const Object& w : windows) {
            auto r = extents(w);
            if (!r || !hasState(w, ATSPI_STATE_SHOWING)) continue;
            // The window holding the point whose extents best match the X
            // window (which adds the window manager's decorations).
            double score = std::abs(r->x - bounds.x) + std::abs(r->y - bounds.y) +
                           std::abs(r->width - bounds.width) + std::abs(r->height - bounds.height);
            if (!r->contains(px, py)) score += 1e6;
            if (score < bestScore) {
                best = w;
                bestScore = score;
            }
        }
    }
    return best;
}

// The deepest accessible under the point, from a window down.
Object deepest(Object current, int px, int py) {
    for (int depth = 0; depth < 64; ++depth) {
        Reply reply = call(current.bus, current.path, componentInterface, "GetAccessibleAtPoint",
                           g_variant_new("(iiu)", px, py, ATSPI_COORD_TYPE_SCREEN), "((so))");
        if (!reply) break;
        const gchar *name, *path;
        g_variant_get(reply.value, "((&s&o))", &name, &path);
        Object child{name, path};
        if (child.path == nullPath || (child.bus == current.bus && child.path == current.path)) break;
        // Some toolkits answer with an empty bus name for their own objects.
        if (child.bus.empty()) child.bus = current.bus;
        current = child;
    }
    return current;
}

// The first focused accessible below a window, by the window's collection.
std::optional<Object> focusedIn(const Object& window) {
    // A match rule: states (a 64-bit set as two ints), attributes, roles (a
    // 128-bit set as four ints), interfaces, each with how to match.
    GVariantBuilder statesSet;
    g_variant_builder_init(&statesSet, G_VARIANT_TYPE("ai"));
    uint64_t mask = uint64_t(1) << ATSPI_STATE_FOCUSED;
    g_variant_builder_add(&statesSet, "i", static_cast<gint32>(mask & 0xFFFFFFFF));
    g_variant_builder_add(&statesSet, "i", static_cast<gint32>(mask >> 32));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &statesSet, ATSPI_Collection_MATCH_ALL, nullptr,
                                   ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, nullptr,
                                   ATSPI_Collection_MATCH_ALL, FALSE);
    Reply reply = call(window.bus, window.path, collectionInterface, "GetMatches",
                       g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
                       "(a(so))");
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply.value, 0);
    auto found = objects(array);
    g_variant_unref(array);
    if (found.empty()) return std::nullopt;
    if (found[0].bus.empty()) found[0].bus = window.bus;
    return found[0];
}

// The focused accessible inside the active window of any application.
std::optional<Object> focusedAccessible() {
    for (const Object& app : applications())
        for (const Object& w : children(app))
            if (hasState(w, ATSPI_STATE_ACTIVE)) return focusedIn(w);
    return std::nullopt;
}

std::optional<std::string> property(const Object& o, const char* name) {
    Reply reply = call(o.bus, o.path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", accessibleInterface, name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply.value, "(v)", &value);
    std::optional<std::string> result;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) result = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    return result;
}

// The name of the first element this one is labelled by, or none.
std::optional<std::string> labelOf(const Object& o) {
    Reply reply = call(o.bus, o.path, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))");
    if (!reply) return std::nullopt;
    GVariant* relations = g_variant_get_child_value(reply.value, 0);
    std::optional<std::string> label;
    GVariantIter iter;
    g_variant_iter_init(&iter, relations);
    guint32 type;
    GVariant* targets;
    while (!label && g_variant_iter_next(&iter, "(u@a(so))", &type, &targets)) {
        if (type == ATSPI_RELATION_LABELLED_BY) {
            auto list = objects(targets);
            if (!list.empty()) {
                if (list[0].bus.empty()) list[0].bus = o.bus;
                label = property(list[0], "Name");
            }
        }
        g_variant_unref(targets);
    }
    g_variant_unref(relations);
    return label;
}

struct RoleName {
    const char* role;
    const char* subrole;  // or null
};

// AT-SPI roles in the Accessibility vocabulary; anything else is AXUnknown.
RoleName roleName(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON: return {"AXButton", nullptr};
    case ATSPI_ROLE_TOGGLE_BUTTON: return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX: return {"AXCheckBox", nullptr};
    case ATSPI_ROLE_RADIO_BUTTON: return {"AXRadioButton", nullptr};
    case ATSPI_ROLE_COMBO_BOX: return {"AXComboBox", nullptr};
    case ATSPI_ROLE_ENTRY: return {"AXTextField", nullptr};
    case ATSPI_ROLE_PASSWORD_TEXT: return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_SPIN_BUTTON: return {"AXIncrementor", nullptr};
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT: return {"AXTextArea", nullptr};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION: return {"AXStaticText", nullptr};
    case ATSPI_ROLE_LINK: return {"AXLink", nullptr};
    case ATSPI_ROLE_HEADING: return {"AXHeading", nullptr};
    case ATSPI_ROLE_MENU: return {"AXMenu", nullptr};
    case ATSPI_ROLE_MENU_BAR: return {"AXMenuBar", nullptr};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return {"AXMenuItem", nullptr};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW: return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return {"AXWindow", "AXDialog"};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return {"AXList", nullptr};
    case ATSPI_ROLE_LIST_ITEM: return {"AXStaticText", nullptr};
    case ATSPI_ROLE_TABLE: return {"AXTable", nullptr};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE: return {"AXOutline", nullptr};
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM: return {"AXRow", nullptr};
    case ATSPI_ROLE_TABLE_CELL: return {"AXCell", nullptr};
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER: return {"AXCell", nullptr};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE_MAP: return {"AXImage", nullptr};
    case ATSPI_ROLE_SLIDER: return {"AXSlider", nullptr};
    case ATSPI_ROLE_SCROLL_BAR: return {"AXScrollBar", nullptr};
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT: return {"AXScrollArea", nullptr};
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR: return {"AXProgressIndicator", nullptr};
    case ATSPI_ROLE_PAGE_TAB: return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_PAGE_TAB_LIST: return {"AXTabGroup", nullptr};
    case ATSPI_ROLE_TOOL_BAR: return {"AXToolbar", nullptr};
    case ATSPI_ROLE_TOOL_TIP: return {"AXHelpTag", nullptr};
    case ATSPI_ROLE_SPLIT_PANE: return {"AXSplitGroup", nullptr};
    case ATSPI_ROLE_SEPARATOR: return {"AXSplitter", nullptr};
    case ATSPI_ROLE_APPLICATION: return {"AXApplication", nullptr};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME: return {"AXWebArea", nullptr};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_DESKTOP_FRAME: return {"AXGroup", nullptr};
    default: return {"AXUnknown", nullptr};
    }
}

AXError text(std::optional<AXValue>* value, std::string s) {
    *value = AXValue{AXValue::Kind::string, std::move(s), nullptr};
    return kAXErrorSuccess;
}

AXUIElementRef wrap(const Object& o) { return AXUIElementRef(new AXUIElement{false, o.bus, o.path}); }

}  // namespace

namespace linux_ops {

AXUIElementRef AXUIElementCreateSystemWide() { return AXUIElementRef(new AXUIElement{true, "", ""}); }

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElementRef* element) {
    if (!application.systemWide || !std::isfinite(x) || !std::isfinite(y)) return kAXErrorFailure;
    const lnx::WindowSystem& windows = lnx::windowSystem();
    if (!windows.reachable() || !bus()) return kAXErrorCannotComplete;
    // The window the desktop shows frontmost at the point, whatever its layer.
    auto top = windows.windowAt({x, y});
    if (!top || top->pid <= 0) return kAXErrorNoValue;
    // Screen coordinates for AT-SPI.
    lnx::ScreenPoint point = windows.toScreen({std::floor(x), std::floor(y)});
    int px = point.x, py = point.y;
    ScreenRect bounds{static_cast<int>(top->frame.x), static_cast<int>(top->frame.y),
                      static_cast<int>(top->frame.width), static_cast<int>(top->frame.height)};
    auto window = windowFor(top->pid, bounds, px, py);
    if (!window) return kAXErrorNoValue;
    *element = wrap(deepest(*window, px, py));
    return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value) {
    value->reset();
    if (element.systemWide) {
        if (attribute != "AXFocusedUIElement") return kAXErrorAttributeUnsupported;
        if (!bus()) return kAXErrorCannotComplete;
        auto found = focusedAccessible();
        if (!found) return kAXErrorNoValue;
        *value = AXValue{AXValue::Kind::element, {}, wrap(*found)};
        return kAXErrorSuccess;
    }
    Object o{element.bus, element.path};
    if (attribute == "AXRole" || attribute == "AXSubrole") {
        Reply reply = call(o.bus, o.path, accessibleInterface, "GetRole", nullptr, "(u)");
        if (!reply) return kAXErrorCannotComplete;
        guint32 role = 0;
        g_variant_get(reply.value, "(u)", &role);
        RoleName name = roleName(static_cast<AtspiRole>(role));
        // GTK calls its one-line entries text too; the state tells them apart.
        if (role == ATSPI_ROLE_TEXT && hasState(o, ATSPI_STATE_SINGLE_LINE)) name = {"AXTextField", nullptr};
        if (attribute == "AXRole") return text(value, name.role);
        if (!name.subrole) return kAXErrorNoValue;
        return text(value, name.subrole);
    }
    if (attribute == "AXTitle" || attribute == "AXDescription") {
        auto s = property(o, attribute == "AXTitle" ? "Name" : "Description");
        if (!s) return kAXErrorCannotComplete;
        return text(value, std::move(*s));
    }
    if (attribute == "AXLabel") {
        auto label = labelOf(o);
        if (!label) return kAXErrorNoValue;
        return text(value, std::move(*label));
    }
    return kAXErrorAttributeUnsupported;
}

}  // namespace linux_ops

}  // namespace platform
