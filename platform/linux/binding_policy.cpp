// The spare-level binding policy.
#include "platform/linux/binding_policy.h"

namespace lnx {

void BoundKeys::clear() {
    keys.clear();
    used.clear();
    where.clear();
}

void BoundKeys::bind(Level level, unsigned long keysym) {
    auto& syms = keys.try_emplace(level.first, static_cast<size_t>(levels), noSymbol).first->second;
    syms[static_cast<size_t>(level.second)] = keysym;
    where[keysym] = level;
    used[level] = Clock::now();
}

void BoundKeys::unbind(Level level) {
    auto key = keys.find(level.first);
    if (key == keys.end()) return;
    where.erase(key->second[static_cast<size_t>(level.second)]);
    key->second[static_cast<size_t>(level.second)] = noSymbol;
    used.erase(level);
}

void BoundKeys::forgetKey(unsigned keycode) {
    auto key = keys.find(keycode);
    if (key == keys.end()) return;
    for (int level = 0; level < static_cast<int>(key->second.size()); ++level) {
        where.erase(key->second[static_cast<size_t>(level)]);
        used.erase({keycode, level});
    }
    keys.erase(key);
}

std::optional<BoundKeys::Choice> BoundKeys::choose(std::vector<unsigned>& spare, const std::set<Level>& busy) const {
    for (const auto& [kc, syms] : keys)
        for (int level = 0; level < static_cast<int>(syms.size()); ++level)
            if (syms[static_cast<size_t>(level)] == noSymbol) return Choice{Level{kc, level}, false, {}};
    if (!spare.empty()) {
        unsigned kc = spare.back();
        spare.pop_back();
        return Choice{Level{kc, 0}, false, {}};
    }
    auto oldest = used.end();
    for (auto it = used.begin(); it != used.end(); ++it)
        if (!busy.count(it->first) && (oldest == used.end() || it->second < oldest->second)) oldest = it;
    if (oldest == used.end()) return std::nullopt;
    // NOTE: the client may not have looked its last keystroke up yet.
    return Choice{oldest->first, true, oldest->second + minimumAge};
}

}  // namespace lnx
