#include "platform/linux/atspi/atspi_hit_test.h"

#include <algorithm>

#include "platform/linux/atspi/atspi_bounds.h"
#include "platform/linux/atspi/atspi_menus.h"
#include "platform/linux/atspi/atspi_roles.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

namespace {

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
std::optional<Found> deepest(Session& s, Object current, Answers& answers, bool windowCoordinates, int px,
                             int py, Trail& trail) {
    AtspiCoordType type = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    auto found = [&](const Object& o) -> std::optional<Found> {
        s.bus.mark("record");
        auto record = takeRecord(s, answers, o);
        if (!record) return std::nullopt;
        trail.reported = o;
        return Found{o, std::move(*record)};
    };
    std::optional<Object> previous;
    std::optional<uint32_t> previousRole;
    for (int depth = 0; depth < maxDepth; ++depth) {
        trail.steps.push_back(current);
        s.bus.mark("step");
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
        if (const Hint* h = s.hints.find(current); fresh && h && h->role && control(*h->role))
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

// The element under the point from a window down, asking ahead along the
// way earlier lookups there foresee.
std::optional<Found> deepest(Session& s, const Object& window, const WindowAt& at, Early& early) {
    bool windowCoordinates = s.applications.toolkitOf(window.bus).windowCoordinates;
    int px = windowCoordinates ? at.x - at.client.x : at.x;
    int py = windowCoordinates ? at.y - at.client.y : at.y;
    AtspiCoordType type = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    std::unique_ptr<Answers> answers;
    if (early.answers && early.window == window && early.answers->about(px, py, type))
        answers = std::move(early.answers);
    else
        answers = std::make_unique<Answers>(s, px, py, type);
    s.hints.askAhead(*answers, window, windowCoordinates);
    s.hints.searched(window, at.client.x, at.client.y);
    Trail trail;
    auto found = deepest(s, window, *answers, windowCoordinates, px, py, trail);
    if (found) {
        GVariant* relations = answers->reply(found->object, Ask::relations);
        if (relations) trail.labeller = labellerOf(relations, found->object.bus);
        s.hints.remember(*answers, trail);
    }
    return found;
}

}  // namespace

Early askEarly(Session& s, lnx::ScreenPoint point) {
    Early early;
    const auto& last = s.hints.lastSearched();
    if (!s.bus.connection() || !last || !last->again) return early;
    bool windowCoordinates = s.applications.toolkitOf(last->window.bus).windowCoordinates;
    early.answers = std::make_unique<Answers>(s, windowCoordinates ? point.x - last->clientX : point.x,
                                              windowCoordinates ? point.y - last->clientY : point.y,
                                              windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN);
    s.hints.askAhead(*early.answers, last->window, windowCoordinates);
    early.window = last->window;
    return early;
}

std::optional<Found> elementIn(Session& s, const std::vector<Window>& windows, const WindowAt& at, Early& early) {
    if (at.popup && !windows.empty() && s.applications.toolkitOf(windows.front().object.bus).windowCoordinates) {
        auto popover = openPopoverAt(s, windows, at);
        if (!popover) return std::nullopt;
        if (*popover) return std::move(**popover);
    } else if (at.popup) {
        auto menu = openMenuAt(s, windows, at);
        if (!menu) return std::nullopt;
        if (*menu) return deepest(s, **menu, at, early);
    }
    auto window = windows.size() == 1 ? windows.front().object : windowFor(s, windows, at);
    if (!window) return std::nullopt;
    return deepest(s, *window, at, early);
}

}  // namespace platform::ax
