#include "platform/linux/atspi/atspi_hints.h"

#include <algorithm>
#include <tuple>

#include "platform/linux/atspi/atspi_bounds.h"
#include "platform/linux/atspi/atspi_roles.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

void Hints::searched(const Object& window, int clientX, int clientY) {
    bool again = lastSearched_ && lastSearched_->window == window;
    lastSearched_ = Searched{window, clientX, clientY, again};
}

const Hint* Hints::find(const Object& o) const {
    auto it = hints_.find({o.bus, o.path});
    return it == hints_.end() ? nullptr : &it->second;
}

std::vector<Object> Hints::foreseenWay(const Object& window, int px, int py) const {
    std::vector<Object> way{window};
    while (way.size() < maxForeseen) {
        const Hint* step = find(way.back());
        if (!step) break;
        std::optional<Object> next;
        for (const Object& k : step->below)
            if (const Hint* h = find(k); h && h->holds(px, py)) next = k;
        if (!next || std::find(way.begin(), way.end(), *next) != way.end()) break;
        way.push_back(*next);
    }
    return way;
}

// Where the application still answers the same, each step finds its answers
// there. Every answer still comes from the application during this lookup;
// what was remembered only chooses the questions.
void Hints::askAhead(Answers& answers, const Object& window, bool windowCoordinates) const {
    auto way = foreseenWay(window, answers.px(), answers.py());
    if (way.size() < 2 && !find(window)) return;
    answers.foreseen = way;
    for (const Object& step : way) {
        const Hint* h = find(step);
        answers.ask(step, Ask::role);
        // At a control the search ends without asking more.
        if (h && h->role && control(*h->role)) continue;
        answers.ask(step, Ask::hit);
        if (windowCoordinates) answers.ask(step, Ask::children);
        // Where the hit test found nothing, the children's extents decided.
        if (!h || !h->compared || h->below.size() > maxComparedAhead) continue;
        if (!windowCoordinates) answers.ask(step, Ask::childCount);  // the children tell it otherwise
        answers.ask(step, Ask::children);
        for (const Object& k : h->below) {
            answers.ask(k, Ask::extents);
            if (!windowCoordinates && h->below.size() <= maxHitTestedChildren) answers.ask(k, Ask::hit);
        }
    }
    // Where the way ends, the search likely ends too, and reports what it
    // reported there before.
    const Object& end = way.back();
    const Hint* ended = find(end);
    bool atControl = ended && ended->role && control(*ended->role);
    if (!atControl) answers.ask(end, Ask::parent);
    Object reported = ended && ended->reported ? *ended->reported : end;
    answers.askRecord(reported);
    if (const Hint* h = find(reported); h && h->labeller) answers.ask(*h->labeller, Ask::name);
}

void Hints::remember(const Answers& answers, const Trail& trail) {
    if (hints_.size() > bound) hints_.clear();
    answers.eachAnswer(Ask::extents, [&](const Object& o, GVariant* reply) {
        auto box = boxOf(reply);
        Hint& h = at(o);
        h.hasBox = box && box->width > 0 && box->height > 0;
        if (h.hasBox) std::tie(h.x, h.y, h.width, h.height) = std::tie(box->x, box->y, box->width, box->height);
    });
    answers.eachAnswer(Ask::role, [&](const Object& o, GVariant* reply) { at(o).role = roleOf(reply); });
    for (const auto& [step, kids] : trail.compared) {
        // The children in the application's order, then where its hit test
        // led before (GTK 4 may answer with an object further down).
        Hint& h = at(step);
        std::vector<Object> below = kids;
        for (const Object& o : h.below)
            if (std::find(kids.begin(), kids.end(), o) == kids.end() && below.size() < maxChildren)
                below.push_back(o);
        h.below = std::move(below);
        h.compared = true;
    }
    for (size_t i = 0; i + 1 < trail.steps.size(); ++i) {
        Hint& h = at(trail.steps[i]);
        const Object& next = trail.steps[i + 1];
        if (std::find(h.below.begin(), h.below.end(), next) == h.below.end() && h.below.size() < maxChildren)
            h.below.push_back(next);
    }
    if (trail.reported) at(*trail.reported).labeller = trail.labeller;
    if (!trail.steps.empty()) at(trail.steps.back()).reported = trail.reported;
    // Where the search left the way foreseen, the step it did not take no
    // longer lies where it was seen; its extents are asked when the search
    // goes there again.
    for (size_t i = 1; i < answers.foreseen.size() && i < trail.steps.size(); ++i)
        if (answers.foreseen[i] != trail.steps[i]) {
            at(answers.foreseen[i]).hasBox = false;
            break;
        }
}

void Hints::forget() {
    hints_.clear();
    lastSearched_.reset();
}

}  // namespace platform::ax
