// Accessibility elements on Linux desktops, through AT-SPI.
//
// The element at a point is looked for only inside the top-level window that
// the window system shows frontmost there (AT-SPI knows every application's
// windows but not how they are stacked), and a menu that is open there is
// looked up as such, not the window beneath it. Roles are reported in the vocabulary
// hosts already know (AXButton, AXTextField …). An element's value or text is
// never read.
//
// Every lookup runs under one time budget (atspi_bus.h): calls that do not
// depend on each other are issued together, and when the budget is spent the
// lookup finds nothing rather than half a record. An element's record (role,
// states, name, description, label) is read once, when the element is found.
//
// The AT-SPI protocol is spoken with GDBus on a connection of our own.
// WORKAROUND: libatspi handles incoming signals while it waits for a reply,
// and its handlers make calls of their own, which deadlocks inside libdbus
// (seen with GTK 3 and at-spi2-core 2.46); GDBus waits on its own thread.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "platform/platform.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/linux.h"

namespace platform {

namespace {

using ax::Batch;
using ax::Bus;
using ax::Object;

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
constexpr const char* collectionInterface = "org.a11y.atspi.Collection";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

// Bounds on the walks through an application's tree.
constexpr int maxDepth = 64;
constexpr size_t maxWalk = 600;      // objects looked at to find the focus or an open menu
constexpr size_t maxChildren = 256;  // children compared by their extents
constexpr size_t maxHitTestedChildren = 8;  // children without extents hit-tested alongside
constexpr size_t maxComparedAhead = 32;  // children whose extents a later lookup asks ahead
constexpr size_t maxHints = 4096;        // objects remembered to decide what to ask ahead
constexpr size_t maxForeseen = 24;       // steps of a remembered way asked ahead

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

Box boxOf(const CGRect& r) {
    return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

// The frontmost top-level window at a point, in screen coordinates.
struct WindowAt {
    int x = 0, y = 0;    // the point
    Box frame;           // the window with its decorations
    Box client;          // the application's own window inside it
    int32_t pid = 0;     // its owner; 0 when unknown
    bool popup = false;  // a menu, tooltip or the like
};

// Once the point's screen coordinates are known, and before the desktop is
// asked which window is there, meanwhile() gets them.
std::optional<WindowAt> desktopWindowAt(float x, float y, const std::function<void(lnx::ScreenPoint)>& meanwhile) {
    const lnx::WindowSystem& windows = lnx::windowSystem();
    if (!windows.reachable()) return std::nullopt;
    lnx::ScreenPoint point = windows.toScreen({std::floor(x), std::floor(y)});
    meanwhile(point);
    auto top = windows.windowAtScreen ? windows.windowAtScreen(point) : windows.windowAt({x, y});
    if (!top) return std::nullopt;
    WindowAt at{point.x, point.y, boxOf(top->frame), boxOf(top->frame), top->pid, top->popup};
    if (top->client.width > 0 && top->client.height > 0) at.client = boxOf(top->client);
    return at;
}

std::optional<int32_t> desktopActivePid() {
    const lnx::WindowSystem& windows = lnx::windowSystem();
    return windows.activePid ? windows.activePid() : std::nullopt;
}

}  // namespace

// What an element says about itself, read once when it was found.
struct AXRecord {
    std::string role;
    std::optional<std::string> subrole;
    std::string title;
    std::string description;
    std::optional<std::string> label;
};

// An accessible object: the bus name of its application, its object path and
// its record.
struct AXUIElement {
    bool systemWide = false;
    std::string bus;
    std::string path;
    AXRecord record;
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

namespace {

// The (so) references in an a(so) array; objects of the asking application
// may come with an empty bus name.
std::vector<Object> objectsIn(GVariant* array, const std::string& bus) {
    std::vector<Object> result;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar *name, *path;
    while (g_variant_iter_next(&iter, "(&s&o)", &name, &path))
        if (std::string(path) != nullPath) result.push_back({*name ? name : bus, path});
    return result;
}

// The objects of an (a(so)) reply; none for a failed call.
std::vector<Object> objectsOf(GVariant* reply, const std::string& bus) {
    if (!reply) return {};
    GVariant* array = g_variant_get_child_value(reply, 0);
    auto result = objectsIn(array, bus);
    g_variant_unref(array);
    return result;
}

// The (so) of a ((so)) reply, or none for the null object.
std::optional<Object> objectOf(GVariant* reply, const std::string& bus) {
    if (!reply) return std::nullopt;
    const gchar *name, *path;
    g_variant_get(reply, "((&s&o))", &name, &path);
    if (std::string(path) == nullPath) return std::nullopt;
    return Object{*name ? name : bus, path};
}

// The state set of an (au) reply as a 64-bit mask.
std::optional<uint64_t> statesOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply, 0);
    gsize count = 0;
    const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
    uint64_t mask = 0;
    if (count >= 1) mask |= words[0];
    if (count >= 2) mask |= static_cast<uint64_t>(words[1]) << 32;
    g_variant_unref(array);
    return mask;
}

bool has(uint64_t states, AtspiStateType state) { return (states >> state) & 1; }

std::optional<Box> boxOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    Box b;
    g_variant_get(reply, "((iiii))", &b.x, &b.y, &b.width, &b.height);
    return b;
}

std::optional<uint32_t> roleOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply, "(u)", &role);
    return role;
}

// The string in a (v) property reply, or none.
std::optional<std::string> stringOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> result;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) result = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    return result;
}

size_t getChildren(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetChildren", nullptr, "(a(so))");
}
size_t getState(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetState", nullptr, "(au)");
}
size_t getRole(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetRole", nullptr, "(u)");
}
size_t getExtents(Batch& batch, const Object& o, AtspiCoordType type) {
    return batch.add(o.bus, o.path, componentInterface, "GetExtents", g_variant_new("(u)", type), "((iiii))");
}
size_t getProperty(Batch& batch, const Object& o, const char* interface, const char* name) {
    return batch.add(o.bus, o.path, propertiesInterface, "Get", g_variant_new("(ss)", interface, name), "(v)");
}

// What the element search asks about an object. The accessible's own
// properties (name, description, parent, child count) come in one call where
// the application answers GetAll, else one call each.
enum class Ask { hit, role, children, extents, state, relations, name, description, parent, childCount, all };

bool isProperty(Ask q) { return q == Ask::name || q == Ask::description || q == Ask::parent || q == Ask::childCount; }

const char* propertyName(Ask q) {
    switch (q) {
    case Ask::name: return "Name";
    case Ask::description: return "Description";
    case Ask::parent: return "Parent";
    default: return "ChildCount";
    }
}

// The answers of one element lookup, by object and question, for a point in
// one coordinate space. A question is put once: it is issued at once and
// waited for with the others put since the last wait, so a round trip can
// carry questions asked ahead. Every answer comes from the application
// during this lookup.
class Answers {
public:
    Answers(int px, int py, AtspiCoordType type) : px_(px), py_(py), type_(type) {}
    bool about(int px, int py, AtspiCoordType type) const { return px == px_ && py == py_ && type == type_; }
    // The way earlier lookups foresaw, when one was asked ahead.
    std::vector<Object> foreseen;
    int px() const { return px_; }
    int py() const { return py_; }
    ~Answers() {
        for (GVariant* v : values_) g_variant_unref(v);
    }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    // Puts the question unless it was put before; true when it is new.
    bool ask(const Object& o, Ask q) {
        if (isProperty(q)) {
            wanted_.insert(std::make_tuple(o.bus, o.path, q));
            if (Bus::shared().toolkits[o.bus].getAll) return ask(o, Ask::all);
        }
        auto key = std::make_tuple(o.bus, o.path, q);
        if (index_.count(key)) return false;
        if (!pending_) pending_ = std::make_unique<Batch>();
        Batch& b = *pending_;
        size_t i = 0;
        switch (q) {
        case Ask::hit:
            i = b.add(o.bus, o.path, componentInterface, "GetAccessibleAtPoint",
                      g_variant_new("(iiu)", px_, py_, type_), "((so))");
            break;
        case Ask::role: i = getRole(b, o); break;
        case Ask::children: i = getChildren(b, o); break;
        case Ask::extents: i = getExtents(b, o, type_); break;
        case Ask::state: i = getState(b, o); break;
        case Ask::relations:
            i = b.add(o.bus, o.path, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))");
            break;
        case Ask::all:
            i = b.add(o.bus, o.path, propertiesInterface, "GetAll", g_variant_new("(s)", accessibleInterface),
                      "(a{sv})");
            break;
        default: i = getProperty(b, o, accessibleInterface, propertyName(q)); break;
        }
        index_[key] = {batches_.size(), i};
        return true;
    }
    // What a record needs besides the role.
    void askRecord(const Object& o) {
        for (Ask q : {Ask::role, Ask::state, Ask::name, Ask::description, Ask::relations}) ask(o, q);
    }
    // Each object with an answer to the question, with the answer.
    template <typename F>
    void eachAnswer(Ask q, F f) const {
        for (const auto& [key, at] : index_)
            if (std::get<2>(key) == q && at.first < batches_.size())
                if (GVariant* r = batches_[at.first]->reply(at.second)) f(Object{std::get<0>(key), std::get<1>(key)}, r);
    }
    bool asked(const Object& o, Ask q) const {
        if (isProperty(q)) return wanted_.count(std::make_tuple(o.bus, o.path, q)) != 0;
        return index_.count(std::make_tuple(o.bus, o.path, q)) != 0;
    }

    // Waits for the questions put since the last wait; false when the budget
    // ran out.
    bool run() {
        if (!pending_) return !Bus::shared().spent();
        batches_.push_back(std::move(pending_));
        return batches_.back()->run();
    }
    // The answer, or null when the question failed or was not put and waited
    // for.
    GVariant* reply(const Object& o, Ask q) const {
        auto it = index_.find(std::make_tuple(o.bus, o.path, q));
        if (it == index_.end() || it->second.first >= batches_.size()) return nullptr;
        return batches_[it->second.first]->reply(it->second.second);
    }
    // A property's value, or null.
    GVariant* value(const Object& o, Ask q) {
        if (GVariant* all = reply(o, Ask::all)) {
            GVariant* map = g_variant_get_child_value(all, 0);
            GVariant* v = g_variant_lookup_value(map, propertyName(q), nullptr);
            g_variant_unref(map);
            if (v) values_.push_back(v);
            return v;
        }
        GVariant* one = reply(o, q);
        if (!one) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(one, "(v)", &v);
        if (v) values_.push_back(v);
        return v;
    }

private:
    int px_, py_;
    AtspiCoordType type_;
    std::vector<std::unique_ptr<Batch>> batches_;  // waited for
    std::unique_ptr<Batch> pending_;               // issued, not yet waited for: batches_.size()
    std::map<std::tuple<std::string, std::string, Ask>, std::pair<size_t, size_t>> index_;
    std::set<std::tuple<std::string, std::string, Ask>> wanted_;  // properties asked for
    std::vector<GVariant*> values_;
};

// A property value as a string, an integer or an object reference.
std::optional<std::string> stringIn(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v, nullptr));
}
std::optional<int32_t> intIn(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(v);
}
std::optional<Object> objectIn(GVariant* v, const std::string& bus) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const gchar *name, *path;
    g_variant_get(v, "(&s&o)", &name, &path);
    if (std::string(path) == nullPath) return std::nullopt;
    return Object{*name ? name : bus, path};
}

// Learns the process behind each application's connection (from the bus)
// and, when asked, what its toolkit does its own way (from the application:
// only of those about to be asked anyway, so that one that stopped answering
// costs nothing to others), asking only about what is not known yet.
void learnApplications(const std::vector<Object>& apps, bool toolkits) {
    Bus& bus = Bus::shared();
    Batch batch;
    struct Asked {
        const Object* app;
        std::optional<size_t> pid, toolkit, version;
    };
    std::vector<Asked> asked;
    for (const Object& app : apps) {
        if (bus.quiet(app.bus)) continue;
        Asked a{&app, std::nullopt, std::nullopt, std::nullopt};
        if (!bus.pids.count(app.bus))
            a.pid = batch.add("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetConnectionUnixProcessID", g_variant_new("(s)", app.bus.c_str()), "(u)");
        if (toolkits && !bus.toolkits[app.bus].known) {
            a.toolkit = getProperty(batch, {app.bus, rootPath}, "org.a11y.atspi.Application", "ToolkitName");
            a.version = getProperty(batch, {app.bus, rootPath}, "org.a11y.atspi.Application", "Version");
        }
        if (a.pid || a.toolkit) asked.push_back(a);
    }
    if (asked.empty()) return;
    bool answered = batch.run();
    // Bus names are never reused, so what is known about them only grows.
    if (bus.pids.size() > 4096) bus.pids.clear();
    if (bus.toolkits.size() > 4096) bus.toolkits.clear();
    if (bus.lacksCollection.size() > 4096) bus.lacksCollection.clear();
    for (const Asked& a : asked) {
        if (a.pid && batch.reply(*a.pid)) {
            guint32 pid = 0;
            g_variant_get(batch.reply(*a.pid), "(u)", &pid);
            bus.pids[a.app->bus] = static_cast<int32_t>(pid);
        }
        if (a.toolkit) {
            auto name = stringOf(batch.reply(*a.toolkit));
            auto version = stringOf(batch.reply(*a.version));
            // An application that can't tell is taken as it comes.
            if (!name || !version) {
                if (answered) bus.toolkits[a.app->bus].known = true;
                continue;
            }
            // GTK 4 counts extents and hit tests from its window whatever is
            // asked; it and Qt mark multi-line edits and leave one-line ones
            // unmarked.
            bool gtk4 = g_ascii_strcasecmp(name->c_str(), "gtk") == 0 && version->starts_with("4.");
            bool qt = g_ascii_strcasecmp(name->c_str(), "qt") == 0;
            bool gtk = g_ascii_strcasecmp(name->c_str(), "gtk") == 0;
            bus.toolkits[a.app->bus] = {true, gtk4, gtk4 || qt, gtk};
        }
    }
}

int32_t pidOf(const std::string& name) {
    auto& pids = Bus::shared().pids;
    auto it = pids.find(name);
    return it == pids.end() ? 0 : it->second;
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

// The calls that read an object's record, issued in a batch that may carry
// others.
struct RecordCalls {
    size_t role, state, name, description, relations;
};

RecordCalls askRecord(Batch& batch, const Object& o) {
    return {getRole(batch, o), getState(batch, o), getProperty(batch, o, accessibleInterface, "Name"),
            getProperty(batch, o, accessibleInterface, "Description"),
            batch.add(o.bus, o.path, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))")};
}

// The first element the relation set (an (a(ua(so))) reply) says this one is
// labelled by.
std::optional<Object> labellerOf(GVariant* relations, const std::string& bus) {
    std::optional<Object> labeller;
    GVariant* set = g_variant_get_child_value(relations, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, set);
    guint32 type;
    GVariant* targets;
    while (g_variant_iter_next(&iter, "(u@a(so))", &type, &targets)) {
        if (!labeller && type == ATSPI_RELATION_LABELLED_BY) {
            auto list = objectsIn(targets, bus);
            if (!list.empty()) labeller = list[0];
        }
        g_variant_unref(targets);
    }
    g_variant_unref(set);
    return labeller;
}

// The record from the replies of its calls (and the name of the element that
// labels it, asked now unless the answers hold it); none when any part can't
// be read or the budget ran out.
std::optional<AXRecord> takeRecord(GVariant* roleReply, GVariant* stateReply, std::optional<std::string> title,
                                   std::optional<std::string> about, GVariant* relationsReply, const Object& o,
                                   Answers* answers = nullptr) {
    Bus& bus = Bus::shared();
    auto roleNumber = roleOf(roleReply);
    auto states = statesOf(stateReply);
    if (!roleNumber || !states || !title || !about || !relationsReply) return std::nullopt;
    if (!bus.toolkits[o.bus].known) learnApplications({{o.bus, rootPath}}, true);

    RoleName names = roleName(static_cast<AtspiRole>(*roleNumber));
    if (*roleNumber == ATSPI_ROLE_TEXT) {
        // Text is one line when the toolkit says so, or when it marks only
        // the multi-line ones and this one isn't.
        bool oneLine = has(*states, ATSPI_STATE_SINGLE_LINE) ||
                       (bus.toolkits[o.bus].onlyMultiLineMarked && !has(*states, ATSPI_STATE_MULTI_LINE));
        if (oneLine) names = {"AXTextField", nullptr};
    } else if (*roleNumber == ATSPI_ROLE_ENTRY && has(*states, ATSPI_STATE_MULTI_LINE)) {
        // Browsers give a text area the entry role, marked multi-line.
        names = {"AXTextArea", nullptr};
    }
    AXRecord record{names.role, names.subrole ? std::optional<std::string>(names.subrole) : std::nullopt,
                    std::move(*title), std::move(*about), std::nullopt};

    if (auto labeller = labellerOf(relationsReply, o.bus)) {
        if (answers && answers->asked(*labeller, Ask::name)) {
            if (!answers->run()) return std::nullopt;
            record.label = stringIn(answers->value(*labeller, Ask::name));
        } else {
            Batch second;
            size_t labelName = getProperty(second, *labeller, accessibleInterface, "Name");
            if (!second.run()) return std::nullopt;
            record.label = stringOf(second.reply(labelName));
        }
        if (!record.label) return std::nullopt;
    }
    return record;
}

std::optional<AXRecord> takeRecord(const Batch& batch, const RecordCalls& calls, const Object& o) {
    return takeRecord(batch.reply(calls.role), batch.reply(calls.state), stringOf(batch.reply(calls.name)),
                      stringOf(batch.reply(calls.description)), batch.reply(calls.relations), o);
}

// The record from the answers, asking what they lack.
std::optional<AXRecord> takeRecord(Answers& answers, const Object& o) {
    answers.askRecord(o);
    if (!answers.run()) return std::nullopt;
    auto title = stringIn(answers.value(o, Ask::name));
    auto about = stringIn(answers.value(o, Ask::description));
    if (!title || !about) return std::nullopt;
    return takeRecord(answers.reply(o, Ask::role), answers.reply(o, Ask::state), *title, *about,
                      answers.reply(o, Ask::relations), o, &answers);
}

std::optional<AXRecord> readRecord(const Object& o) {
    Batch batch;
    RecordCalls calls = askRecord(batch, o);
    if (!batch.run()) return std::nullopt;
    return takeRecord(batch, calls, o);
}

// An element found, with its record.
struct Found {
    Object object;
    AXRecord record;
};

std::optional<Found> withRecord(const Object& o) {
    auto record = readRecord(o);
    if (!record) return std::nullopt;
    return Found{o, std::move(*record)};
}

AXUIElementRef element(const Object& o, AXRecord record) {
    return AXUIElementRef(new AXUIElement{false, o.bus, o.path, std::move(record)});
}

// The windows of the applications with this pid, with their states and
// extents as the application counts them (a lone window with neither when
// asked so); none when a call failed.
struct Window {
    Object object;
    uint64_t states = 0;
    Box box;
};

// What was asked, with the windows' children, of the windows the last
// lookup in that application saw: their states and extents.
struct WindowsAhead {
    std::vector<Object> windows;
    std::vector<std::pair<size_t, size_t>> calls;  // state, extents
};

AtspiCoordType windowCoordType(const Object& window) {
    return Bus::shared().toolkits[window.bus].windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
}

WindowsAhead askWindowsAhead(Batch& batch, int32_t pid) {
    WindowsAhead ahead;
    Bus& bus = Bus::shared();
    if (pid <= 0 || bus.lastWindows.first != pid) return ahead;
    for (const Object& w : bus.lastWindows.second) {
        ahead.windows.push_back(w);
        ahead.calls.push_back({getState(batch, w), getExtents(batch, w, windowCoordType(w))});
    }
    return ahead;
}

std::optional<std::vector<Window>> windowsOf(Batch& children, const std::vector<size_t>& asked, bool withExtents,
                                             bool oneNeedsNothing, const WindowsAhead& ahead = {}) {
    if (!children.run()) return std::nullopt;
    std::vector<Window> windows;
    for (size_t i : asked)
        for (const Object& w : objectsOf(children.reply(i), "")) windows.push_back({w, 0, {}});
    // A single window can only be the one at the point.
    if (oneNeedsNothing && windows.size() == 1) return windows;
    // Where several are compared, the next lookup asks about them ahead.
    constexpr size_t windowsAhead = 16;
    if (withExtents && !windows.empty() && windows.size() <= windowsAhead) {
        std::vector<Object> seen;
        for (const Window& w : windows) seen.push_back(w.object);
        Bus::shared().lastWindows = {Bus::shared().pids[seen.front().bus], std::move(seen)};
    }
    Batch details;
    struct Detail {
        const Batch* batch;
        size_t state;
        std::optional<size_t> extents;
    };
    std::vector<Detail> detail;
    for (const Window& w : windows) {
        auto early = std::find(ahead.windows.begin(), ahead.windows.end(), w.object);
        if (early != ahead.windows.end()) {
            const auto& calls = ahead.calls[early - ahead.windows.begin()];
            detail.push_back({&children, calls.first, withExtents ? std::optional(calls.second) : std::nullopt});
            continue;
        }
        size_t state = getState(details, w.object);
        std::optional<size_t> extents;
        if (withExtents) extents = getExtents(details, w.object, windowCoordType(w.object));
        detail.push_back({&details, state, extents});
    }
    if (details.size() && !details.run()) return std::nullopt;
    std::vector<Window> answered;
    for (size_t k = 0; k < windows.size(); ++k) {
        auto states = statesOf(detail[k].batch->reply(detail[k].state));
        if (!states) continue;  // gone meanwhile
        windows[k].states = *states;
        if (detail[k].extents) {
            auto box = boxOf(detail[k].batch->reply(*detail[k].extents));
            if (!box) continue;
            windows[k].box = *box;
        }
        answered.push_back(windows[k]);
    }
    return answered;
}

// The same, asking the applications now.
std::optional<std::vector<Window>> windowsOf(const std::vector<Object>& apps, bool withExtents,
                                             bool oneNeedsNothing = false) {
    Batch children;
    std::vector<size_t> asked;
    for (const Object& app : apps) asked.push_back(getChildren(children, app));
    return windowsOf(children, asked, withExtents, oneNeedsNothing);
}

// The applications of a process as known from earlier lookups.
std::vector<Object> knownApplications(int32_t pid) {
    Bus& bus = Bus::shared();
    std::vector<Object> known;
    if (pid <= 0) return known;
    for (const auto& [name, owner] : bus.pids)
        if (owner == pid && !bus.quiet(name)) known.push_back({name, rootPath});
    return known;
}

// The application's window that stands for the desktop window at the point.
std::optional<Object> windowFor(const std::vector<Window>& windows, const WindowAt& at) {
    std::optional<Object> best;
    double bestScore = INFINITY;
    for (const Window& w : windows) {
        double score;
        if (Bus::shared().toolkits[w.object.bus].windowCoordinates) {
            // Counted from the window itself: only the size tells.
            score = std::abs(w.box.width - at.client.width) + std::abs(w.box.height - at.client.height);
        } else {
            // The extents may include the window manager's frame or not.
            auto distance = [&](const Box& b) {
                return std::abs(w.box.x - b.x) + std::abs(w.box.y - b.y) + std::abs(w.box.width - b.width) +
                       std::abs(w.box.height - b.height);
            };
            score = std::min(distance(at.frame), distance(at.client));
            if (!w.box.contains(at.x, at.y)) score += 1e6;
        }
        if (!has(w.states, ATSPI_STATE_SHOWING)) score += 1e5;
        if (score < bestScore) {
            best = w.object;
            bestScore = score;
        }
    }
    return best;
}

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

std::optional<std::vector<Described>> nextLevel(const std::vector<Object>& level, AtspiCoordType type, size_t& seen) {
    Batch children;
    std::vector<size_t> asked;
    for (const Object& o : level) asked.push_back(getChildren(children, o));
    if (!children.run()) return std::nullopt;
    struct Asked {
        Object object;
        size_t parent, role, state, extents;
    };
    std::vector<Asked> kids;
    Batch details;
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

// An open menu at the point: the item (or, where a toolkit gives the open
// menu extents of its own, the menu) under it. Menus are found below the
// application's windows, breadth first through the containers that can hold
// them, and only through what is showing; a submenu open over its parent is
// deeper, so the deepest match wins. A panel that fills the popup window
// exactly (Firefox's main menu) is taken as the open menu too. None when no
// open menu holds the point; fails when the budget runs out.
std::optional<std::optional<Object>> openMenuAt(const std::vector<Window>& windows, const WindowAt& at) {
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
        auto kids = nextLevel(level, ATSPI_COORD_TYPE_SCREEN, seen);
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
std::optional<std::optional<Found>> openPopoverAt(const std::vector<Window>& windows, const WindowAt& at) {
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
        auto kids = nextLevel(level, ATSPI_COORD_TYPE_WINDOW, seen);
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
    auto record = readRecord(found ? *found : *menu);
    if (!record) return std::nullopt;
    return std::optional<Found>(Found{found ? *found : *menu, std::move(*record)});
}

// Controls a person sees as one: what toolkits put inside them (a button's
// label, a text view's viewport) is not what is under the point.
bool control(uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;
    }
}

// The child under the point by the children's own extents, for where a
// toolkit's hit test finds nothing: GTK 4 picks widgets that have no
// accessible; GTK 3 notebooks report their pages with no extents, though a
// page's own hit test works, so a few children are hit-tested alongside.
// None when no child holds the point; fails when the budget runs out.
std::optional<std::optional<Object>> childByExtents(const std::vector<Object>& kids, AtspiCoordType type,
                                                    Answers& answers, int px, int py) {
    // GTK 4 (window coordinates) gives every child extents; its hit test is
    // what failed.
    const size_t hitTested = type == ATSPI_COORD_TYPE_WINDOW ? 0 : maxHitTestedChildren;
    if (kids.empty() || kids.size() > maxChildren) return std::optional<Object>();
    for (const Object& k : kids) {
        answers.ask(k, Ask::extents);
        if (kids.size() <= hitTested) answers.ask(k, Ask::hit);
    }
    if (!answers.run()) return std::nullopt;
    std::optional<Object> hit, inside;
    for (const Object& k : kids) {
        auto box = boxOf(answers.reply(k, Ask::extents));
        if (!box) continue;
        // The last one drawn is on top.
        if (box->width > 0 && box->height > 0) {
            if (box->contains(px, py)) hit = k;
        } else if (kids.size() <= hitTested && !inside) {
            auto found = objectOf(answers.reply(k, Ask::hit), k.bus);
            if (found && *found != k) inside = found;
        }
    }
    return hit ? hit : inside;
}

// The deepest accessible under the point, from a window down, with its
// record; none when the budget ran out or the record can't be read. The
// toolkit's hit test leads; where it finds nothing, the children's extents
// decide. Each step is one round trip of a few calls (applications answer
// calls one after the other, so every call counts), and carries the calls
// that read the record, since the search may end there. Steps that the
// answers already hold (asked ahead from an earlier lookup in the window) cost
// nothing more. What the search went through is written to the trail.
std::optional<Found> deepest(Object current, Answers& answers, bool windowCoordinates, int px, int py,
                             ax::Trail& trail) {
    AtspiCoordType type = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    auto found = [&](const Object& o) -> std::optional<Found> {
        Bus::shared().mark("record");
        auto record = takeRecord(answers, o);
        if (!record) return std::nullopt;
        trail.reported = o;
        return Found{o, std::move(*record)};
    };
    auto& hints = Bus::shared().hints;
    std::optional<Object> previous;
    std::optional<uint32_t> previousRole;
    for (int depth = 0; depth < maxDepth; ++depth) {
        trail.steps.push_back(current);
        Bus::shared().mark("step");
        // A control whose role was asked ahead ends the search at once.
        if (answers.asked(current, Ask::role)) {
            if (!answers.run()) return std::nullopt;
            auto role = roleOf(answers.reply(current, Ask::role));
            if (role && control(*role)) return found(current);
        }
        bool fresh = answers.ask(current, Ask::hit);
        fresh = answers.ask(current, Ask::role) || fresh;
        // GTK 4's hit test often finds nothing: its children are needed then.
        if (windowCoordinates) fresh = answers.ask(current, Ask::children) || fresh;
        if (fresh) {
            // Needed where the hit test finds nothing; in one call with the
            // name and parent where the application answers GetAll.
            answers.ask(current, Ask::childCount);
            // Where it lies tells later lookups whether their way leads here.
            answers.ask(current, Ask::extents);
        }
        // A control seen before is likely where the search ends: its record
        // travels with the step.
        if (auto h = hints.find({current.bus, current.path});
            fresh && h != hints.end() && h->second.role && control(*h->second.role))
            answers.askRecord(current);
        if (!answers.run()) return std::nullopt;
        auto currentRole = roleOf(answers.reply(current, Ask::role));
        if (currentRole && control(*currentRole)) return found(current);

        auto child = objectOf(answers.reply(current, Ask::hit), current.bus);
        if (!child || *child == current) {
            child.reset();
            // The children, when already answered, tell their number too.
            GVariant* listed = answers.reply(current, Ask::children);
            int32_t kids = 0;
            if (listed) {
                GVariant* array = g_variant_get_child_value(listed, 0);
                kids = static_cast<int32_t>(std::min<gsize>(g_variant_n_children(array), maxChildren + 1));
                g_variant_unref(array);
            } else {
                answers.ask(current, Ask::childCount);
                if (!answers.run()) return std::nullopt;
                kids = intIn(answers.value(current, Ask::childCount)).value_or(0);
            }
            if (kids > 0 && static_cast<size_t>(kids) <= maxChildren) {
                answers.ask(current, Ask::children);
                if (!answers.run()) return std::nullopt;
                auto list = objectsOf(answers.reply(current, Ask::children), current.bus);
                auto hit = childByExtents(list, type, answers, px, py);
                if (!hit) return std::nullopt;
                if (list.size() <= maxComparedAhead) trail.compared.push_back({current, list});
                child = *hit;
            }
        }
        if (child) {
            previous = current;
            previousRole = currentRole;
            current = *child;
            continue;
        }

        // The search ends here. Toolkits that answer with the deepest object
        // at once (GTK 4, Qt) may have landed inside a control.
        // Its record goes with the parent, unless the parent was asked ahead
        // (then what was reported before was asked ahead too).
        if (!answers.asked(current, Ask::parent)) answers.askRecord(current);
        answers.ask(current, Ask::parent);
        if (!answers.run()) return std::nullopt;
        auto parent = objectIn(answers.value(current, Ask::parent), current.bus);
        if (parent == previous) {
            if (previousRole && control(*previousRole)) return found(*parent);
        } else if (parent) {
            // Its record is asked with its role: one round trip either way.
            answers.askRecord(*parent);
            if (!answers.run()) return std::nullopt;
            auto parentRole = roleOf(answers.reply(*parent, Ask::role));
            if (parentRole && control(*parentRole)) return found(*parent);
        }
        return found(current);
    }
    return found(current);
}

// The way earlier lookups in the window would take to the point: from the
// window down, each step the last remembered object below the one before
// whose extents, as last seen, hold the point (the last one drawn is on top).
std::vector<Object> foreseenWay(const Object& window, int px, int py) {
    const auto& hints = Bus::shared().hints;
    std::vector<Object> way{window};
    while (way.size() < maxForeseen) {
        auto it = hints.find({way.back().bus, way.back().path});
        if (it == hints.end()) break;
        std::optional<Object> next;
        for (const Object& k : it->second.below)
            if (auto h = hints.find({k.bus, k.path}); h != hints.end() && h->second.holds(px, py)) next = k;
        if (!next || std::find(way.begin(), way.end(), *next) != way.end()) break;
        way.push_back(*next);
    }
    return way;
}

// Asks ahead, all at once, what the search would ask along the way earlier
// lookups foresee to the point: where the application still answers the
// same, each step finds its answers there and costs no round trip of its
// own. Every answer still comes from the application during this lookup;
// what was remembered only chooses the questions, and a way that changed
// costs only the calls asked in vain.
void askAhead(Answers& answers, const Object& window, bool windowCoordinates) {
    const auto& hints = Bus::shared().hints;
    auto way = foreseenWay(window, answers.px(), answers.py());
    if (way.size() < 2 && !hints.count({window.bus, window.path})) return;
    answers.foreseen = way;
    for (const Object& step : way) {
        auto h = hints.find({step.bus, step.path});
        answers.ask(step, Ask::role);
        // At a control the search ends without asking more.
        if (h != hints.end() && h->second.role && control(*h->second.role)) continue;
        answers.ask(step, Ask::hit);
        if (windowCoordinates) answers.ask(step, Ask::children);
        // Where the hit test found nothing, the children's extents decided.
        if (h == hints.end() || !h->second.compared || h->second.below.size() > maxComparedAhead) continue;
        if (!windowCoordinates) answers.ask(step, Ask::childCount);  // the children tell it otherwise
        answers.ask(step, Ask::children);
        for (const Object& k : h->second.below) {
            answers.ask(k, Ask::extents);
            if (!windowCoordinates && h->second.below.size() <= maxHitTestedChildren) answers.ask(k, Ask::hit);
        }
    }
    // Where the way ends, the search likely ends too, and reports what it
    // reported there before.
    const Object& end = way.back();
    auto ended = hints.find({end.bus, end.path});
    bool atControl = ended != hints.end() && ended->second.role && control(*ended->second.role);
    if (!atControl) answers.ask(end, Ask::parent);
    Object reported = ended != hints.end() && ended->second.reported ? *ended->second.reported : end;
    answers.askRecord(reported);
    if (auto h = hints.find({reported.bus, reported.path}); h != hints.end() && h->second.labeller)
        answers.ask(*h->second.labeller, Ask::name);
}

// Remembers what the lookup saw, for the lookups after it.
void remember(const Answers& answers, const ax::Trail& trail) {
    auto& hints = Bus::shared().hints;
    if (hints.size() > maxHints) hints.clear();
    auto hint = [&](const Object& o) -> ax::Hint& { return hints[{o.bus, o.path}]; };
    answers.eachAnswer(Ask::extents, [&](const Object& o, GVariant* reply) {
        auto box = boxOf(reply);
        ax::Hint& h = hint(o);
        h.hasBox = box && box->width > 0 && box->height > 0;
        if (h.hasBox) std::tie(h.x, h.y, h.width, h.height) = std::tie(box->x, box->y, box->width, box->height);
    });
    answers.eachAnswer(Ask::role, [&](const Object& o, GVariant* reply) { hint(o).role = roleOf(reply); });
    for (const auto& [step, kids] : trail.compared) {
        // The children in the application's order, then where its hit test
        // led before (GTK 4 may answer with an object further down).
        ax::Hint& h = hint(step);
        std::vector<Object> below = kids;
        for (const Object& o : h.below)
            if (std::find(kids.begin(), kids.end(), o) == kids.end() && below.size() < maxChildren)
                below.push_back(o);
        h.below = std::move(below);
        h.compared = true;
    }
    for (size_t i = 0; i + 1 < trail.steps.size(); ++i) {
        ax::Hint& h = hint(trail.steps[i]);
        const Object& next = trail.steps[i + 1];
        if (std::find(h.below.begin(), h.below.end(), next) == h.below.end() && h.below.size() < maxChildren)
            h.below.push_back(next);
    }
    if (trail.reported) hint(*trail.reported).labeller = trail.labeller;
    if (!trail.steps.empty()) hint(trail.steps.back()).reported = trail.reported;
    // Where the search left the way foreseen, the step it did not take no
    // longer lies where it was seen; its extents are asked when the search
    // goes there again.
    for (size_t i = 1; i < answers.foreseen.size() && i < trail.steps.size(); ++i)
        if (answers.foreseen[i] != trail.steps[i]) {
            hint(answers.foreseen[i]).hasBox = false;
            break;
        }
}

// The element under the point from a window down, asking ahead along the
// way earlier lookups there foresee. What was asked early (before the desktop told which
// window is at the point) serves when it was asked of this window about
// this point.
std::optional<Found> deepest(const Object& window, const WindowAt& at, std::unique_ptr<Answers>& early,
                             const std::optional<Object>& earlyWindow) {
    Bus& bus = Bus::shared();
    bool windowCoordinates = bus.toolkits[window.bus].windowCoordinates;
    int px = windowCoordinates ? at.x - at.client.x : at.x;
    int py = windowCoordinates ? at.y - at.client.y : at.y;
    AtspiCoordType type = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    std::unique_ptr<Answers> answers;
    if (early && earlyWindow == window && early->about(px, py, type)) answers = std::move(early);
    else answers = std::make_unique<Answers>(px, py, type);
    askAhead(*answers, window, windowCoordinates);
    bool again = bus.lastSearched && bus.lastSearched->window == window;
    bus.lastSearched = Bus::Searched{window, at.client.x, at.client.y, again};
    ax::Trail trail;
    auto found = deepest(window, *answers, windowCoordinates, px, py, trail);
    if (found) {
        GVariant* relations = answers->reply(found->object, Ask::relations);
        if (relations) trail.labeller = labellerOf(relations, found->object.bus);
        remember(*answers, trail);
    }
    return found;
}

// The applications that own the window at the point or the focus.
std::vector<Object> applicationsOf(const std::vector<Object>& apps, int32_t pid) {
    std::vector<Object> mine;
    for (const Object& app : apps)
        if (pidOf(app.bus) == pid && !Bus::shared().quiet(app.bus)) mine.push_back(app);
    return mine;
}

// The element at the point among the windows of the application there.
std::optional<Found> elementIn(const std::vector<Window>& windows, const WindowAt& at,
                               std::unique_ptr<Answers>& early, const std::optional<Object>& earlyWindow) {
    if (at.popup && !windows.empty() && Bus::shared().toolkits[windows.front().object.bus].windowCoordinates) {
        auto popover = openPopoverAt(windows, at);
        if (!popover) return std::nullopt;
        if (*popover) return std::move(**popover);
    } else if (at.popup) {
        auto menu = openMenuAt(windows, at);
        if (!menu) return std::nullopt;
        if (*menu) return deepest(**menu, at, early, earlyWindow);
    }
    auto window = windows.size() == 1 ? windows.front().object : windowFor(windows, at);
    if (!window) return std::nullopt;
    return deepest(*window, at, early, earlyWindow);
}

// The first focused accessible below a window, by the window's collection;
// fails when the budget runs out or the window has no collection.
std::optional<std::optional<Object>> focusByCollection(const Object& window) {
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
    Batch batch;
    size_t i = batch.add(window.bus, window.path, collectionInterface, "GetMatches",
                         g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
                         "(a(so))");
    if (!batch.run()) return std::nullopt;
    if (batch.unknownMethod(i)) {
        Bus::shared().lacksCollection[window.bus] = true;
        return std::nullopt;
    }
    auto found = objectsOf(batch.reply(i), window.bus);
    if (found.empty()) return std::optional<Object>();
    return std::optional<Object>(found[0]);
}

// The first focused accessible below a window, breadth first, looking at no
// more than a bounded number of objects; fails when the budget runs out.
std::optional<std::optional<Object>> focusByWalk(const Object& window) {
    std::vector<Object> frontier{window};
    size_t seen = 0;
    for (int depth = 0; depth < maxDepth && !frontier.empty() && seen < maxWalk; ++depth) {
        Batch children;
        std::vector<size_t> asked;
        for (const Object& o : frontier) asked.push_back(getChildren(children, o));
        if (!children.run()) return std::nullopt;
        std::vector<Object> kids;
        for (size_t k = 0; k < frontier.size(); ++k)
            for (const Object& o : objectsOf(children.reply(asked[k]), frontier[k].bus))
                if (seen++ < maxWalk) kids.push_back(o);
        Batch states;
        std::vector<size_t> stateOf;
        for (const Object& o : kids) stateOf.push_back(getState(states, o));
        if (!states.run()) return std::nullopt;
        std::vector<Object> next;
        for (size_t k = 0; k < kids.size(); ++k) {
            auto s = statesOf(states.reply(stateOf[k]));
            if (!s || has(*s, ATSPI_STATE_DEFUNCT)) continue;
            if (has(*s, ATSPI_STATE_FOCUSED)) return std::optional<Object>(kids[k]);
            // Long lists keep their focus themselves (the item is told by
            // events); their rows are not walked.
            if (!has(*s, ATSPI_STATE_MANAGES_DESCENDANTS)) next.push_back(kids[k]);
        }
        frontier.swap(next);
    }
    return std::optional<Object>();
}

// The focused accessible of the application that owns the focused window,
// with its record: the one its focus events named last, when it still says
// it is focused; else the focused one below its active window.
std::optional<Found> focusedAccessible() {
    Bus& bus = Bus::shared();
    bus.dispatch();  // the focus events that came since the last lookup
    // The registry is asked while the desktop tells who has the focus.
    Batch registry;
    size_t list = getChildren(registry, {"org.a11y.atspi.Registry", rootPath});
    auto pid = desktopActivePid();
    if (pid) {
        Batch told;
        std::vector<std::pair<Object, RecordCalls>> asked;
        for (const auto& [name, object] : bus.lastFocused)
            if (pidOf(name) == *pid && !bus.quiet(name)) asked.push_back({object, askRecord(told, object)});
        if (!asked.empty()) {
            if (!told.run()) return std::nullopt;
            for (const auto& [object, calls] : asked) {
                auto states = statesOf(told.reply(calls.state));
                if (!states || !has(*states, ATSPI_STATE_FOCUSED) || has(*states, ATSPI_STATE_DEFUNCT)) continue;
                auto record = takeRecord(told, calls, object);
                if (!record) return std::nullopt;
                return Found{object, std::move(*record)};
            }
        }
    }
    if (!registry.run() || !registry.reply(list)) return std::nullopt;
    auto apps = objectsOf(registry.reply(list), "");
    learnApplications(apps, false);
    std::vector<Object> candidates;
    if (pid) candidates = applicationsOf(apps, *pid);
    if (candidates.empty())
        for (const Object& app : apps)
            if (!bus.quiet(app.bus)) candidates.push_back(app);
    auto windows = windowsOf(candidates, false);
    if (!windows) return std::nullopt;
    for (const Window& w : *windows) {
        if (!has(w.states, ATSPI_STATE_ACTIVE)) continue;
        std::optional<std::optional<Object>> found;
        if (!bus.lacksCollection[w.object.bus]) found = focusByCollection(w.object);
        if (!found && bus.lacksCollection[w.object.bus]) found = focusByWalk(w.object);
        if (!found || !*found) return std::nullopt;
        // Asked first next time: one round trip while the focus stays.
        if (bus.lastFocused.size() > 4096) bus.lastFocused.clear();
        bus.lastFocused[(*found)->bus] = **found;
        return withRecord(**found);
    }
    return std::nullopt;
}

AXError text(std::optional<AXValue>* value, std::string s) {
    *value = AXValue{AXValue::Kind::string, std::move(s), nullptr};
    return kAXErrorSuccess;
}

}  // namespace

namespace linux_ops {

AXUIElementRef AXUIElementCreateSystemWide() {
    return AXUIElementRef(new AXUIElement{true, "", "", {}});
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y,
                                         AXUIElementRef* element) {
    if (!application.systemWide || !std::isfinite(x) || !std::isfinite(y)) return kAXErrorFailure;
    ax::LookupScope budget("element_at");
    Bus& bus = Bus::shared();
    // With a connection, the registry is asked while the desktop tells what
    // is at the point.
    // The windows of the application pointed at last time are asked too: a
    // host usually looks at one application for a while.
    Batch registry, guess;
    std::optional<size_t> list;
    std::vector<size_t> guessed;
    int32_t guessedPid = bus.lastPointedPid;
    if (bus.connection()) {
        list = getChildren(registry, {"org.a11y.atspi.Registry", rootPath});
        for (const Object& app : knownApplications(guessedPid)) guessed.push_back(getChildren(guess, app));
    }
    WindowsAhead windowsAhead;
    if (!guessed.empty()) windowsAhead = askWindowsAhead(guess, guessedPid);
    // While the desktop tells which window is at the point, what earlier
    // lookups foresee on the way to it is asked of the window the last one
    // searched, when the one before searched it too: a host pointing into
    // one window usually goes on doing so.
    std::unique_ptr<Answers> early;
    std::optional<Object> earlyWindow;
    auto at = desktopWindowAt(x, y, [&](lnx::ScreenPoint point) {
        bus.mark("screen");
        if (!bus.connection() || !bus.lastSearched || !bus.lastSearched->again) return;
        const Bus::Searched& last = *bus.lastSearched;
        bool windowCoordinates = bus.toolkits[last.window.bus].windowCoordinates;
        early = std::make_unique<Answers>(windowCoordinates ? point.x - last.clientX : point.x,
                                          windowCoordinates ? point.y - last.clientY : point.y,
                                          windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN);
        askAhead(*early, last.window, windowCoordinates);
        earlyWindow = last.window;
        bus.mark("early");
    });
    bus.mark("X");
    if (!at || at->pid <= 0) return kAXErrorNoValue;
    bus.lastPointedPid = at->pid;
    if (!list) {
        if (!bus.connected()) return kAXErrorCannotComplete;
        list = getChildren(registry, {"org.a11y.atspi.Registry", rootPath});
    }
    // The applications of that process as known from earlier lookups need
    // no registry; the registry tells when there are none or they are gone.
    std::optional<std::vector<Window>> windows;
    if (at->pid == guessedPid && !guessed.empty()) {
        windows = windowsOf(guess, guessed, true, !at->popup, windowsAhead);
    } else if (auto known = knownApplications(at->pid); !known.empty()) {
        learnApplications(known, true);
        windows = windowsOf(known, true, !at->popup);
    }
    if (!windows || windows->empty()) {
        if (!registry.run() || !registry.reply(*list)) return kAXErrorCannotComplete;
        auto apps = objectsOf(registry.reply(*list), "");
        learnApplications(apps, false);
        auto mine = applicationsOf(apps, at->pid);
        if (mine.empty()) return kAXErrorNoValue;
        learnApplications(mine, true);
        windows = windowsOf(mine, true, !at->popup);
        if (!windows || windows->empty()) return kAXErrorNoValue;
    }
    bus.mark("windows");
    auto found = elementIn(*windows, *at, early, earlyWindow);
    if (!found) return kAXErrorNoValue;
    *element = platform::element(found->object, std::move(found->record));
    return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value) {
    value->reset();
    if (element.systemWide) {
        if (attribute != "AXFocusedUIElement") return kAXErrorAttributeUnsupported;
        ax::LookupScope budget("focused");
        if (!Bus::shared().connected()) return kAXErrorCannotComplete;
        auto found = focusedAccessible();
        if (!found) return kAXErrorNoValue;
        *value = AXValue{AXValue::Kind::element, {}, platform::element(found->object, std::move(found->record))};
        return kAXErrorSuccess;
    }
    const AXRecord& record = element.record;
    if (attribute == "AXRole") return text(value, record.role);
    if (attribute == "AXSubrole") return record.subrole ? text(value, *record.subrole) : kAXErrorNoValue;
    if (attribute == "AXTitle") return text(value, record.title);
    if (attribute == "AXDescription") return text(value, record.description);
    if (attribute == "AXLabel") return record.label ? text(value, *record.label) : kAXErrorNoValue;
    return kAXErrorAttributeUnsupported;
}

}  // namespace linux_ops

}  // namespace platform
