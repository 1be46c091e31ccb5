// What earlier element lookups saw, to choose what a later lookup asks ahead
// along the way: never reported. A lookup that finds its answers where it
// foresaw them costs no round trip per step; one whose way changed costs
// only the calls asked in vain.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/atspi/atspi_answers.h"
#include "platform/linux/atspi/atspi_bus.h"

namespace platform::ax {

// What earlier lookups saw of an object. Its extents are counted as its
// toolkit counts them (from the screen or from its window).
struct Hint {
    std::optional<uint32_t> role;
    bool hasBox = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<Object> below;  // children searches went to or compared, in the application's order
    bool compared = false;      // its children were compared by their extents
    std::optional<Object> labeller;
    std::optional<Object> reported;  // what a search that ended here reported (it or its parent)
    bool holds(int px, int py) const { return hasBox && px >= x && px < x + width && py >= y && py < y + height; }
};

// What an element lookup in a window went through: the objects the search
// stepped through from the window down, the children it compared by their
// extents, and what it reported.
struct Trail {
    std::vector<Object> steps;  // the window first
    // The steps where the children were compared by their extents, with
    // those children.
    std::vector<std::pair<Object, std::vector<Object>>> compared;
    std::optional<Object> reported;
    std::optional<Object> labeller;  // the reported element's label
};

// The hints by object, and the window the last lookup searched.
class Hints {
public:
    // Objects remembered; past it, remembering starts over.
    static constexpr size_t bound = 4096;

    // The window the last element lookup searched, where its client window
    // lay then, and whether the lookup before searched it too.
    struct Searched {
        Object window;
        int clientX = 0, clientY = 0;
        bool again = false;
    };
    const std::optional<Searched>& lastSearched() const { return lastSearched_; }
    void searched(const Object& window, int clientX, int clientY);

    const Hint* find(const Object& o) const;
    size_t size() const { return hints_.size(); }

    // The way earlier lookups in the window would take to the point: from
    // the window down, each step the last remembered object below the one
    // before whose extents, as last seen, hold the point (the last one drawn
    // is on top).
    std::vector<Object> foreseenWay(const Object& window, int px, int py) const;
    // Asks ahead, all at once, what the search would ask along the way
    // foreseen to the answers' point.
    void askAhead(Answers& answers, const Object& window, bool windowCoordinates) const;
    // Remembers what the lookup saw, for the lookups after it.
    void remember(const Answers& answers, const Trail& trail);

    // Everything is forgotten on reconnection.
    void forget();

private:
    Hint& at(const Object& o) { return hints_[{o.bus, o.path}]; }

    std::map<std::pair<std::string, std::string>, Hint> hints_;
    std::optional<Searched> lastSearched_;
};

}  // namespace platform::ax
