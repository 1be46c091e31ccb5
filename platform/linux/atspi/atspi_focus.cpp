#include "platform/linux/atspi/atspi_focus.h"

#include <atspi/atspi-constants.h>

#include "platform/linux/atspi/atspi_bounds.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"
#include "platform/linux/atspi/atspi_windows.h"

namespace platform::ax {

void FocusMemory::follow(Bus& bus, QuietList& quiet) {
    subscription_ = bus.subscribe(
        "org.a11y.atspi.Event.Object", "StateChanged", "focused",
        [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            // (detail, focused or not, …): the rest differs between versions.
            if (!sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
                g_variant_n_children(parameters) < 2)
                return;
            GVariant* value = g_variant_get_child_value(parameters, 1);
            bool isInt = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32);
            gint32 on = isInt ? g_variant_get_int32(value) : 0;
            g_variant_unref(value);
            if (!isInt) return;
            auto* memory = static_cast<FocusMemory*>(data);
            if (on) memory->focused({sender, path});
            else memory->unfocused({sender, path});
        },
        this);
    // Nobody waits for this reply; it is dropped when it comes.
    auto slot = std::make_shared<Slot>();
    slot->destination = registryName;
    slot->quiet = &quiet;
    bus.call(slot, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
             g_variant_new("(s@ass)", "object:state-changed:focused", g_variant_new_strv(nullptr, 0), ""), nullptr,
             callTimeout);
}

void FocusMemory::focused(const Object& o) {
    if (lastFocused_.size() > bound) lastFocused_.clear();
    lastFocused_[o.bus] = o;
}

void FocusMemory::unfocused(const Object& o) {
    if (auto it = lastFocused_.find(o.bus); it != lastFocused_.end() && it->second.path == o.path)
        lastFocused_.erase(it);
}

void FocusMemory::withoutCollection(const std::string& name) {
    if (lacksCollection_.size() > bound) lacksCollection_.clear();
    lacksCollection_.insert(name);
}

void FocusMemory::forget() {
    subscription_.reset();
    lastFocused_.clear();
    lacksCollection_.clear();
}

namespace {

// The first focused accessible below a window, by the window's collection;
// fails when the budget runs out or the window has no collection.
std::optional<std::optional<Object>> focusByCollection(Session& s, const Object& window) {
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
    Batch batch(s.bus, s.quiet);
    size_t i = batch.add(window.bus, window.path, collectionInterface, "GetMatches",
                         g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
                         "(a(so))");
    if (!batch.run()) return std::nullopt;
    if (batch.unknownMethod(i)) {
        s.focus.withoutCollection(window.bus);
        return std::nullopt;
    }
    auto found = objectsOf(batch.reply(i), window.bus);
    if (found.empty()) return std::optional<Object>();
    return std::optional<Object>(found[0]);
}

// The first focused accessible below a window, breadth first, looking at no
// more than a bounded number of objects; fails when the budget runs out.
std::optional<std::optional<Object>> focusByWalk(Session& s, const Object& window) {
    std::vector<Object> frontier{window};
    size_t seen = 0;
    for (int depth = 0; depth < maxDepth && !frontier.empty() && seen < maxWalk; ++depth) {
        Batch children(s.bus, s.quiet);
        std::vector<size_t> asked;
        for (const Object& o : frontier) asked.push_back(getChildren(children, o));
        if (!children.run()) return std::nullopt;
        std::vector<Object> kids;
        for (size_t k = 0; k < frontier.size(); ++k)
            for (const Object& o : objectsOf(children.reply(asked[k]), frontier[k].bus))
                if (seen++ < maxWalk) kids.push_back(o);
        Batch states(s.bus, s.quiet);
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

}  // namespace

std::optional<Found> focusedAccessible(Session& s) {
    s.bus.dispatch();  // the focus events that came since the last lookup
    // The registry is asked while the desktop tells who has the focus.
    Batch registry(s.bus, s.quiet);
    size_t list = getChildren(registry, {registryName, rootPath});
    auto pid = desktopActivePid();
    if (pid) {
        Batch told(s.bus, s.quiet);
        std::vector<std::pair<Object, RecordCalls>> asked;
        for (const auto& [name, object] : s.focus.lastFocused())
            if (s.applications.pidOf(name) == *pid && !s.quiet.quiet(name))
                asked.push_back({object, askRecord(told, object)});
        if (!asked.empty()) {
            if (!told.run()) return std::nullopt;
            for (const auto& [object, calls] : asked) {
                auto states = statesOf(told.reply(calls.state));
                if (!states || !has(*states, ATSPI_STATE_FOCUSED) || has(*states, ATSPI_STATE_DEFUNCT)) continue;
                auto record = takeRecord(s, told, calls, object);
                if (!record) return std::nullopt;
                return Found{object, std::move(*record)};
            }
        }
    }
    if (!registry.run() || !registry.reply(list)) return std::nullopt;
    auto apps = objectsOf(registry.reply(list), "");
    s.applications.learn(apps, false, s.bus, s.quiet);
    std::vector<Object> candidates;
    if (pid) candidates = s.applications.ofProcess(apps, *pid, s.quiet);
    if (candidates.empty())
        for (const Object& app : apps)
            if (!s.quiet.quiet(app.bus)) candidates.push_back(app);
    auto windows = windowsOf(s, candidates, false);
    if (!windows) return std::nullopt;
    for (const Window& w : *windows) {
        if (!has(w.states, ATSPI_STATE_ACTIVE)) continue;
        std::optional<std::optional<Object>> found;
        if (!s.focus.lacksCollection(w.object.bus)) found = focusByCollection(s, w.object);
        if (!found && s.focus.lacksCollection(w.object.bus)) found = focusByWalk(s, w.object);
        if (!found || !*found) return std::nullopt;
        // Asked first next time: one round trip while the focus stays.
        s.focus.focused(**found);
        return withRecord(s, **found);
    }
    return std::nullopt;
}

}  // namespace platform::ax
