// Which level of which spare key a character is bound to for typing, when
// the keymap has no key for it: the policy every keymap-changing Linux
// backend shares.
//
// WORKAROUND: a client looks a key event up in the keymap as it is when it
// reads the event, not as it was when the event happened. So a binding must
// stay until the client has caught up: bindings outlive the text that made
// them and are reused by later text, and a level is bound to another
// character only minimumAge after its last use.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lnx {

using Clock = std::chrono::steady_clock;

// How long after its last use a bound level may be bound to another
// character: the lag we allow a client. Under heavy load GTK redrawing a
// long entry lagged past 100 ms.
constexpr std::chrono::milliseconds minimumAge{250};

// A level of a bound key: keycode, level.
using Level = std::pair<unsigned, int>;

// No symbol: a free level.
constexpr unsigned long noSymbol = 0;

// The keys the agent has bound, the keysym on each level, and when each
// level was last typed.
struct BoundKeys {
    int levels = 1;                                        // levels of each bound key
    std::map<unsigned, std::vector<unsigned long>> keys;   // bound key → keysym per level (noSymbol: free)
    std::map<Level, Clock::time_point> used;               // bound level → when last typed
    std::unordered_map<unsigned long, Level> where;        // bound keysym → its level

    bool empty() const { return keys.empty(); }
    void clear();
    void bind(Level level, unsigned long keysym);
    void unbind(Level level);
    // Forgets every level of a key (someone else changed it).
    void forgetKey(unsigned keycode);

    // Where to bind the next character: a free level of a bound key, else a
    // spare key (taken from the back of spare), else the least recently used
    // level outside busy, to be unbound and reused once usableAt has come.
    // None when every bound level is busy.
    struct Choice {
        Level level;
        bool reuse = false;
        Clock::time_point usableAt;
    };
    std::optional<Choice> choose(std::vector<unsigned>& spare, const std::set<Level>& busy) const;
};

}  // namespace lnx
