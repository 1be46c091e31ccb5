// The keysyms that stand for typed characters, and the characters of keysyms.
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

}  // namespace x11
