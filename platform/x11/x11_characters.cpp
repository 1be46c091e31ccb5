// The characters of typed text, and the keysyms that stand for them.
#include <X11/keysym.h>

#include "platform/linux/linux.h"
#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

// The keys that type the control characters that have one.
KeySym controlKeysym(uint32_t c) {
    switch (c) {
    case '\n': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1b: return XK_Escape;
    default: return NoSymbol;
    }
}

}  // namespace

uint32_t keysymCharacter(KeySym keysym) {
    switch (keysym) {
    case XK_Return: return '\n';
    case XK_Tab: return '\t';
    case XK_BackSpace: return '\b';
    case XK_Escape: return 0x1b;
    default: return lnx::keysymToUnicode(keysym);
    }
}

KeySym bindingKeysym(uint32_t c) { return c < 0x20 ? controlKeysym(c) : lnx::unicodeToKeysym(c); }

std::vector<uint32_t> characters(std::u16string_view units) {
    std::vector<uint32_t> result;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\r') c = '\n';
        bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        if (control && controlKeysym(c) == NoSymbol) continue;
        result.push_back(c);
    }
    return result;
}

}  // namespace x11
