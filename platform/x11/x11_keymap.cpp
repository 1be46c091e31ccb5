// Searching the XKB keymap: which key, group and level types a symbol.
#include <algorithm>

#include <X11/keysym.h>

#include "platform/x11/x11_text.h"

namespace x11 {

int keyGroup(XkbDescPtr xkb, unsigned keycode, int group) {
    int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) return -1;
    if (group < groups) return group;
    unsigned info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
        int redirect = XkbOutOfRangeGroupNumber(info);
        return redirect < groups ? redirect : 0;
    }
    default: return group % groups;
    }
}

int typeLevel(const XkbKeyTypeRec& type, unsigned mods) {
    mods &= type.mods.mask;
    for (int i = 0; i < type.map_count; ++i)
        if (type.map[i].active && type.map[i].mods.mask == mods) return type.map[i].level;
    return 0;
}

unsigned findKeycode(XkbDescPtr xkb, KeySym keysym, int group) {
    unsigned fallback = 0;
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        int groups = XkbKeyNumGroups(xkb, kc);
        for (int g = 0; g < groups; ++g) {
            int width = XkbKeyGroupWidth(xkb, kc, g);
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb, kc, level, g) != keysym) continue;
                if (g == keyGroup(xkb, kc, group) && level == 0) return kc;
                if (!fallback) fallback = kc;
            }
        }
    }
    return fallback;
}

LevelKeys levelKeys(XkbDescPtr xkb, int group) {
    LevelKeys keys;
    keys.shift = findKeycode(xkb, XK_Shift_L, group);
    if (!keys.shift) keys.shift = findKeycode(xkb, XK_Shift_R, group);
    if (keys.shift) keys.shiftMask = xkb->map->modmap[keys.shift];
    keys.level3 = findKeycode(xkb, XK_ISO_Level3_Shift, group);
    if (keys.level3) keys.level3Mask = xkb->map->modmap[keys.level3];
    return keys;
}

std::unordered_map<uint32_t, Stroke> keymapStrokes(XkbDescPtr xkb, const XkbStateRec& state,
                                                   const std::vector<uint32_t>& wanted,
                                                   const std::set<unsigned>& skip) {
    LevelKeys keys = levelKeys(xkb, state.group);
    struct Combination {
        unsigned mask;
        std::vector<unsigned> keys;
    };
    std::vector<Combination> combinations = {{0, {}}};
    if (keys.shiftMask) combinations.push_back({keys.shiftMask, {keys.shift}});
    if (keys.level3Mask) combinations.push_back({keys.level3Mask, {keys.level3}});
    if (keys.shiftMask && keys.level3Mask)
        combinations.push_back({keys.shiftMask | keys.level3Mask, {keys.shift, keys.level3}});

    // Other groups only when nothing but the locked group selects the group.
    int groups = 1;
    if (state.base_group == 0 && state.latched_group == 0)
        for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
            groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));

    std::set<uint32_t> want(wanted.begin(), wanted.end());
    std::unordered_map<uint32_t, Stroke> strokes;
    std::unordered_map<uint32_t, int> cost;
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (xkb->map->modmap[kc] || skip.count(kc)) continue;  // modifier keys, our bindings
        for (int active = 0; active < groups; ++active) {
            bool switched = active != state.group;
            int g = keyGroup(xkb, kc, switched ? active : state.group);
            if (g < 0) break;
            const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, kc, g);
            int width = XkbKeyGroupWidth(xkb, kc, g);
            for (int level = 0; level < width; ++level) {
                uint32_t c = keysymCharacter(XkbKeySymEntry(xkb, kc, level, g));
                if (!c || !want.count(c)) continue;
                for (const Combination& combination : combinations) {
                    if (typeLevel(type, (combination.mask | state.mods) & 0xff) != level) continue;
                    int price = (switched ? 10 : 0) + static_cast<int>(combination.keys.size());
                    auto found = cost.find(c);
                    if (found == cost.end() || found->second > price) {
                        cost[c] = price;
                        strokes[c] = Stroke{kc, combination.keys, switched ? active : -1};
                    }
                    break;
                }
            }
        }
    }
    return strokes;
}

Layout layoutFor(XkbDescPtr xkb, const XkbStateRec& state) {
    LevelKeys keys = levelKeys(xkb, state.group);
    unsigned mods = state.mods & 0xff;
    auto selects = [&](const XkbKeyTypeRec& type, const std::vector<unsigned>& masks) {
        if (type.num_levels != masks.size()) return false;
        for (size_t level = 0; level < masks.size(); ++level)
            if (typeLevel(type, masks[level] | mods) != static_cast<int>(level)) return false;
        return true;
    };
    unsigned shift = keys.shiftMask, level3 = keys.level3Mask;
    if (shift && level3 && shift != level3) {
        for (int t = 0; t < xkb->map->num_types; ++t)
            if (selects(xkb->map->types[t], {0, shift, level3, shift | level3}))
                return {t, 4, {{}, {keys.shift}, {keys.level3}, {keys.shift, keys.level3}}};
    }
    if (shift && xkb->map->num_types > XkbTwoLevelIndex && selects(xkb->map->types[XkbTwoLevelIndex], {0, shift}))
        return {XkbTwoLevelIndex, 2, {{}, {keys.shift}}};
    return {};
}

}  // namespace x11
