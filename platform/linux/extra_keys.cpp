// The spare keys of a keymap, the characters bound to them, and the symbols
// file that binds them.
#include "platform/linux/extra_keys.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <xkbcommon/xkbcommon.h>

namespace lnx {

std::vector<SpareKey> spareKeys(xkb_keymap* keymap) {
    std::vector<SpareKey> spare;
    xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t k = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 9); k <= last; ++k) {
        const char* name = xkb_keymap_key_get_name(keymap, k);
        if (!name || xkb_keymap_num_layouts_for_key(keymap, k) != 0) continue;
        spare.push_back({k - 8, name});
    }
    return spare;
}

uint32_t unicodeKeysym(uint32_t c) { return 0x1000000 + c; }

ExtraKeys::Change ExtraKeys::bind(std::span<const uint32_t> characters) {
    std::vector<uint32_t> wanted;
    for (uint32_t c : characters)
        if (!keyOf(c) && std::find(wanted.begin(), wanted.end(), c) == wanted.end()) wanted.push_back(c);
    if (wanted.empty() || wanted.size() > spare_.size()) return Change::none;
    Change change = Change::added;
    if (bindings_.size() + wanted.size() > spare_.size()) {
        // Afresh: the characters asked for now, whether bound before or not.
        wanted.clear();
        for (uint32_t c : characters)
            if (std::find(wanted.begin(), wanted.end(), c) == wanted.end()) wanted.push_back(c);
        if (wanted.size() > spare_.size()) return Change::none;
        bindings_.clear();
        change = Change::replaced;
    }
    for (uint32_t c : wanted) bindings_.push_back({spare_[bindings_.size()], c});
    return change;
}

std::optional<uint32_t> ExtraKeys::keyOf(uint32_t c) const {
    for (const Binding& b : bindings_)
        if (b.c == c) return b.key.code;
    return std::nullopt;
}

std::string symbolsText(std::string_view include, std::span<const ExtraKeys::Binding> bindings) {
    std::string text = "// Characters the deskhand agent is typing; gone when it is done.\n"
                       "default partial alphanumeric_keys\nxkb_symbols \"basic\" {\n    include \"";
    text += include;
    text += "\"\n";
    for (const ExtraKeys::Binding& b : bindings) {
        char line[64];
        std::snprintf(line, sizeof line, "    key <%s> { [ U%04X ] };\n", b.key.name.c_str(), unsigned(b.c));
        text += line;
    }
    text += "};\n";
    return text;
}

std::string symbolsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && *config) base = config;
    else if (const char* home = std::getenv("HOME")) base = std::string(home) + "/.config";
    else return {};
    return base + "/xkb/symbols/" + extraLayout;
}

bool writeSymbols(const std::string& text) {
    std::string path = symbolsPath();
    if (path.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Written aside and renamed: a compositor never reads half a file.
    std::string aside = path + ".new";
    {
        std::ofstream file(aside, std::ios::trunc);
        file << text;
        if (!file.flush()) return false;
    }
    return std::rename(aside.c_str(), path.c_str()) == 0;
}

void removeSymbols() {
    std::string path = symbolsPath();
    if (!path.empty()) std::remove(path.c_str());
}

}  // namespace lnx
