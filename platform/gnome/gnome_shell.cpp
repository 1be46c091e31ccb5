// The extension's client over the session bus.
#include "platform/gnome/gnome_shell.h"

#include <fstream>
#include <memory>

namespace platform::gnome {

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* objectPath = "/dev/deskhand/Shell";
constexpr const char* interfaceName = "dev.deskhand.Shell";
// The shell answers from its main loop; a busy frame takes a few ms.
constexpr int callTimeoutMs = 2000;

constexpr const char* enableHint = "enable it (gnome-extensions enable deskhand@deskhand.dev)";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// The token the extension keeps while enabled; empty when it can't be read.
std::string token() {
    std::ifstream file(std::string(g_get_user_runtime_dir()) + "/deskhand/shell-token");
    std::string text;
    std::getline(file, text);
    return text;
}

platform::CGRect rectOf(GVariant* r) {
    int32_t x, y, w, h;
    g_variant_get(r, "(iiii)", &x, &y, &w, &h);
    return {double(x), double(y), double(w), double(h)};
}

// Meta.WindowType
enum : uint32_t {
    normal = 0,
    desktop = 1,
    dock = 2,
    toolbar = 5,
    menu = 6,
    dropdownMenu = 9,
    popupMenu = 10,
    tooltip = 11,
    notification = 12,
    combo = 13,
    dnd = 14,
};

// Where the shell has the extension, and in what state: none when the shell
// doesn't know it (not installed, or installed after the shell started).
std::pair<std::optional<double>, std::string> extensionInfo(GDBusConnection* bus) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, shellName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                              "GetExtensionInfo", g_variant_new("(s)", extensionUuid),
                                              G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              callTimeoutMs, nullptr, &raw));
    Error error(raw);
    if (!reply) return {};
    Variant info(g_variant_get_child_value(reply.get(), 0));
    double state = 0;
    if (!g_variant_lookup(info.get(), "state", "d", &state)) return {};
    const gchar* text = nullptr;
    std::string message;
    if (g_variant_lookup(info.get(), "error", "&s", &text) && text) message = text;
    return {state, message};
}

// Why a call to the extension failed, as a sentence.
std::string problemOf(GDBusConnection* bus, const GError* error) {
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
        auto [state, text] = extensionInfo(bus);
        return inactiveExtensionText(state, text);
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
        return "The deskhand GNOME Shell extension refused the agent: its token in the runtime directory "
               "(deskhand/shell-token) could not be read.";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "GNOME Shell is not running on this session.";
    return std::string("GNOME Shell did not answer: ") + error->message;
}

// Calls a method of the extension with the token; the reply, or why there
// is none.
// `keys`: SetExtraKeys' bindings, for that method.
std::pair<Variant, std::string> call(Context& context, const char* method, const GVariantType* type,
                                     GVariant* keys = nullptr) {
    GDBusConnection* connection = bus(context);
    GError* raw = nullptr;
    GVariant* args = keys ? g_variant_new("(s@a(su))", token().c_str(), keys) : g_variant_new("(s)", token().c_str());
    Variant reply(g_dbus_connection_call_sync(connection, shellName, objectPath, interfaceName, method, args, type,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &raw));
    Error error(raw);
    if (reply) return {std::move(reply), std::string()};
    return {Variant(), problemOf(connection, error.get())};
}

}  // namespace

std::optional<ShellWindows> windowsFromReply(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("((ii)a(u(iiii)(iiii)(iiii)bubbbssss))")))
        return std::nullopt;
    ShellWindows shown;
    int32_t ox, oy;
    GVariantIter* windows = nullptr;
    g_variant_get(reply, "((ii)a(u(iiii)(iiii)(iiii)bubbbssss))", &ox, &oy, &windows);
    shown.origin = {double(ox), double(oy)};
    GVariant* entry;
    while ((entry = g_variant_iter_next_value(windows))) {
        Variant held(entry);
        ShellWindow w;
        uint32_t pid;
        GVariant *frame, *client, *buffer;
        gboolean focused, overrideRedirect, above, x11;
        const gchar *wmClass, *wmInstance, *applicationId, *appId;
        g_variant_get(entry, "(u@(iiii)@(iiii)@(iiii)bubbb&s&s&s&s)", &pid, &frame, &client, &buffer, &focused,
                      &w.type, &overrideRedirect, &above, &x11, &wmClass, &wmInstance, &applicationId, &appId);
        Variant f(frame), c(client), b(buffer);
        w.pid = pid <= uint32_t(INT32_MAX) ? int32_t(pid) : 0;
        w.frame = rectOf(frame);
        w.client = rectOf(client);
        w.buffer = rectOf(buffer);
        w.focused = focused;
        w.overrideRedirect = overrideRedirect;
        w.above = above;
        w.x11 = x11;
        w.wmClass = wmClass;
        w.wmInstance = wmInstance;
        w.applicationId = applicationId;
        w.appId = appId;
        shown.windows.push_back(std::move(w));
    }
    g_variant_iter_free(windows);
    return shown;
}

int64_t layerOf(const ShellWindow& w) {
    switch (w.type) {
    case dnd:
        return 500;
    case dropdownMenu:
    case popupMenu:
    case combo:
    case tooltip:
        return 101;
    case notification:
        return 25;
    case dock:
        return 20;
    default:
        break;
    }
    // Override-redirect windows are menus, tooltips and the like.
    if (w.overrideRedirect) return 101;
    if (w.type == menu || w.type == toolbar || w.above) return 3;
    return 0;
}

bool isPopup(const ShellWindow& w) { return layerOf(w) >= 101 && w.type != dnd; }

std::string inactiveExtensionText(std::optional<double> state, const std::string& error) {
    const std::string name = "The deskhand GNOME Shell extension";
    // GNOME Shell's ExtensionState.
    switch (state ? int(*state) : 0) {
    case 1:  // enabled, yet not answering
        return name + " is enabled but not running: log out and in again.";
    case 2:  // disabled
    case 6:  // initialized, never enabled
        return name + " is disabled: " + enableHint + ".";
    case 3:
        return name + " failed" + (error.empty() ? "" : ": " + error) + ".";
    case 4:
        return name + " does not support this version of GNOME Shell.";
    default:
        // On Wayland the shell reads its extensions once, at login.
        return name + " is not active: install it, " + enableHint + " and log in again.";
    }
}

ShellAnswer<ShellWindows> askWindows(Context& context) {
    auto [reply, problem] = call(context, "GetWindows", G_VARIANT_TYPE("((ii)a(u(iiii)(iiii)(iiii)bubbbssss))"));
    if (!reply) return {std::nullopt, problem};
    auto windows = windowsFromReply(reply.get());
    if (!windows) return {std::nullopt, "The deskhand GNOME Shell extension gave an answer of another form."};
    return {std::move(windows), {}};
}

ShellAnswer<std::pair<platform::CGPoint, platform::CGPoint>> askPointer(Context& context) {
    auto [reply, problem] = call(context, "GetPointer", G_VARIANT_TYPE("((ii)(ii))"));
    if (!reply) return {std::nullopt, problem};
    int32_t ox, oy, x, y;
    g_variant_get(reply.get(), "((ii)(ii))", &ox, &oy, &x, &y);
    return {std::pair{platform::CGPoint{double(x), double(y)}, platform::CGPoint{double(ox), double(oy)}}, {}};
}

std::optional<platform::CGPoint> shellPointer() {
    Context* c = context();
    if (!c) return std::nullopt;
    auto answer = askPointer(*c);
    if (!answer.value) return std::nullopt;
    auto [stage, origin] = *answer.value;
    return platform::CGPoint{stage.x - origin.x, stage.y - origin.y};
}

bool offersExtraKeys(Context& context) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus(context), shellName, objectPath,
                                              "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs,
                                              nullptr, &raw));
    Error error(raw);
    if (!reply) return false;
    const gchar* xml = nullptr;
    g_variant_get(reply.get(), "(&s)", &xml);
    return xml && std::string_view(xml).find("\"SetExtraKeys\"") != std::string_view::npos;
}

std::string setExtraKeys(Context& context, std::span<const lnx::ExtraKeys::Binding> bindings) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("a(su)"));
    for (const lnx::ExtraKeys::Binding& b : bindings)
        g_variant_builder_add(&keys, "(su)", b.key.name.c_str(), b.c);
    return call(context, "SetExtraKeys", G_VARIANT_TYPE_UNIT, g_variant_builder_end(&keys)).second;
}

}  // namespace platform::gnome
