// The keys bound for characters a layout lacks: which spare keys take which
// characters, and the symbols file, compiled here by libxkbcommon as mutter
// and KWin compile it.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/extra_keys.h"
#include "support/process.h"

namespace {

using lnx::ExtraKeys;
using Change = ExtraKeys::Change;

TEST(ExtraKeys, CharactersTakeSpareKeysAfreshOnlyWhenTheyRunOut) {
    ExtraKeys keys({{100, "I100"}, {101, "I101"}, {102, "I102"}});
    const struct {
        std::u32string asked;
        Change change;
        std::u32string bound;  // in key order afterwards
    } steps[] = {
        {U"\u00e9\u00e9", Change::added, U"\u00e9"},
        {U"\u00e9", Change::none, U"\u00e9"},
        {U"\u2713\U0001F44D\u00e9", Change::added, U"\u00e9\u2713\U0001F44D"},
        // No key left: the characters asked for now, those bound before too.
        {U"\u65E5\u2713", Change::replaced, U"\u65E5\u2713"},
        // More than there are keys: nothing changes.
        {U"abcd", Change::none, U"\u65E5\u2713"},
        {U"a", Change::added, U"\u65E5\u2713a"},
    };
    for (const auto& s : steps) {
        std::vector<uint32_t> asked(s.asked.begin(), s.asked.end());
        EXPECT_EQ(keys.bind(asked), s.change);
        std::u32string bound;
        for (size_t i = 0; i < keys.bindings().size(); ++i) {
            EXPECT_EQ(keys.bindings()[i].key.code, 100 + i);
            EXPECT_EQ(keys.keyOf(keys.bindings()[i].c), 100 + i);
            bound += char32_t(keys.bindings()[i].c);
        }
        EXPECT_EQ(bound, s.bound);
    }
    EXPECT_FALSE(keys.keyOf(U'\u00e9'));
}

struct KeymapUnref {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapUnref>;

// A keymap from names, with `dir` first on the include path as the
// compositors put $XDG_CONFIG_HOME/xkb.
Keymap compile(const std::string& dir, const char* layout, const char* variant) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_context_include_path_append(context, dir.c_str());
    xkb_context_include_path_append_default(context);
    xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    Keymap keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    xkb_context_unref(context);
    return keymap;
}

xkb_keysym_t keysymAt(xkb_keymap* keymap, const char* key, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    xkb_keycode_t code = xkb_keymap_key_by_name(keymap, key);
    if (code == XKB_KEYCODE_INVALID || xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1)
        return XKB_KEY_NoSymbol;
    return syms[0];
}

// The layout of our own is the user's, every key of it, with the spare keys
// bound: on their first level, whatever the modifiers, and not overridden
// by what the rules add after the layout.
TEST(ExtraKeys, TheSymbolsFileIsTheUsersLayoutWithTheSpareKeysBound) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/symbols");
    const struct {
        const char* layout;
        const char* variant;
    } cases[] = {{"us", ""}, {"de", "nodeadkeys"}, {"fr", ""}};
    const std::u32string characters = U"\u00e9\u2713\U0001F44D\U0001F3FD\u200D\u0301\u65E5\u672C\u8A9E";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        Keymap user = compile(dir.path(), c.layout, c.variant);
        ASSERT_TRUE(user);
        std::vector<lnx::SpareKey> spare = lnx::spareKeys(user.get());
        ASSERT_GE(spare.size(), 16u);  // a chunk's characters at once
        for (const lnx::SpareKey& k : spare) {
            EXPECT_LT(k.code + 8, 256u);
            EXPECT_EQ(xkb_keymap_num_layouts_for_key(user.get(), k.code + 8), 0u);
        }
        ExtraKeys keys(spare);
        std::vector<uint32_t> asked(characters.begin(), characters.end());
        ASSERT_EQ(keys.bind(asked), Change::added);
        std::string include = std::string(c.layout) + (*c.variant ? std::string("(") + c.variant + ")" : "");
        std::ofstream(dir.path() + "/symbols/" + lnx::extraLayout) << lnx::symbolsText(include, keys.bindings());
        Keymap ours = compile(dir.path(), lnx::extraLayout, "");
        ASSERT_TRUE(ours);
        for (const ExtraKeys::Binding& b : keys.bindings()) {
            EXPECT_EQ(xkb_keysym_to_utf32(keysymAt(ours.get(), b.key.name.c_str(), 0)), b.c) << b.key.name;
            EXPECT_EQ(xkb_keymap_num_levels_for_key(ours.get(), b.key.code + 8, 0), 1u) << b.key.name;
        }
        // Every other key as the user has it.
        for (xkb_keycode_t k = xkb_keymap_min_keycode(user.get()); k <= xkb_keymap_max_keycode(user.get()); ++k) {
            const char* name = xkb_keymap_key_get_name(user.get(), k);
            if (!name || xkb_keymap_num_layouts_for_key(user.get(), k) == 0) continue;
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(user.get(), k, 0); ++level)
                EXPECT_EQ(keysymAt(ours.get(), name, level), keysymAt(user.get(), name, level)) << name << level;
        }
    }
}

}  // namespace
