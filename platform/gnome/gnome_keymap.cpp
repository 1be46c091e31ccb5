// The keysyms of mutter's keymap, compiled here from the same settings
// mutter compiles it from.
#include <algorithm>
#include <memory>

#include <xkbcommon/xkbcommon.h>

#include "platform/gnome/gnome_input.h"

namespace platform::gnome {

namespace {

struct Names {
    std::string layout = "us", variant, options;
};

// The first XKB input source and the XKB options of the session's settings.
Names inputSources() {
    Names names;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", true) : nullptr;
    if (!schema) return names;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    GVariant* sources = g_settings_get_value(settings, "sources");
    GVariantIter iter;
    g_variant_iter_init(&iter, sources);
    const char *type, *id;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
        if (std::string(type) != "xkb") continue;
        std::string source = id;
        auto plus = source.find('+');
        names.layout = source.substr(0, plus);
        if (plus != std::string::npos) names.variant = source.substr(plus + 1);
        break;
    }
    g_variant_unref(sources);
    gchar** options = g_settings_get_strv(settings, "xkb-options");
    for (gchar** o = options; o && *o; ++o) names.options += (names.options.empty() ? "" : ",") + std::string(*o);
    g_strfreev(options);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return names;
}

// True when the key's fourth level takes exactly the modifiers `mods`.
bool fourthLevelMods(xkb_keymap* keymap, xkb_keycode_t key, xkb_mod_mask_t mods) {
    xkb_mod_mask_t masks[8];
    size_t n = xkb_keymap_key_get_mods_for_level(keymap, key, 0, 3, masks, 8);
    for (size_t i = 0; i < n; ++i)
        if (masks[i] == mods) return true;
    return false;
}

}  // namespace

uint32_t characterKeysym(uint32_t c) {
    switch (c) {
    case '\n': return XKB_KEY_Return;
    case '\t': return XKB_KEY_Tab;
    case '\b': return XKB_KEY_BackSpace;
    case 0x1b: return XKB_KEY_Escape;
    default: return lnx::hasKey(c) ? xkb_utf32_to_keysym(c) : XKB_KEY_NoSymbol;
    }
}

Keymap sessionKeymap() {
    Names names = inputSources();
    Keymap result;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    if (!context) return result;
    xkb_rule_names rules{"evdev", "pc105", names.layout.c_str(), names.variant.c_str(), names.options.c_str()};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap) return result;
    // AltGr: the first key whose first keysym is ISO_Level3_Shift, and the
    // modifier it sets.
    xkb_keycode_t levelThreeKey = 0;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap.get()); k < xkb_keymap_max_keycode(keymap.get()) && !levelThreeKey; ++k) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), k, 0, 0, &syms) == 1 && syms[0] == XKB_KEY_ISO_Level3_Shift)
            levelThreeKey = k;
    }
    xkb_mod_mask_t shift = xkb_mod_mask_t(1) << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap.get(), "Mod5");
    xkb_mod_mask_t levelThree = levelThreeKey && mod5 != XKB_MOD_INVALID ? xkb_mod_mask_t(1) << mod5 : 0;

    // mutter takes the first key that has the keysym, by keycode and then
    // level, in the first layout (below the last keycode), and presses Shift
    // for the second level and AltGr for the third; on the fourth it presses
    // neither and types the key's first keysym instead. Only keys X clients
    // see count (X keycodes up to 255): the euro sign of the US layout is on
    // KEY_EURO alone, which Xwayland never passes on; such a character goes
    // on a spare key like one the layout lacks.
    std::unordered_set<uint32_t> seen;
    xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()) - 1, 255);
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap.get()); k <= last; ++k)
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap.get(), k, 0); ++level) {
            const xkb_keysym_t* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(keymap.get(), k, 0, level, &syms);
            for (int i = 0; i < n; ++i) {
                if (!seen.insert(syms[i]).second) continue;
                if (level <= 2) result.keysyms.insert(syms[i]);
                // Typed here with Shift and AltGr held, where the key's type
                // asks exactly those two for the level.
                else if (level == 3 && levelThree && fourthLevelMods(keymap.get(), k, shift | levelThree))
                    result.fourthLevel[syms[i]] = k - 8;
            }
        }
    if (levelThreeKey) result.levelThreeKey = levelThreeKey - 8;
    result.spare = lnx::spareKeys(keymap.get());
    return result;
}

}  // namespace platform::gnome
