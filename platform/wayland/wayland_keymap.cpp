// Keymaps for the virtual keyboard: the base keymap's text, and the sealed
// memory file a keymap is uploaded in.
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/wayland.h"

namespace platform::wayland {

std::string defaultKeymapText() {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                   &xkb_context_unref);
    if (!ctx) return {};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(ctx.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap) return {};
    std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                     &std::free);
    return text ? std::string(text.get()) : std::string();
}

KeymapFile::KeymapFile(std::string keymapText) : text(std::move(keymapText)) {
    int f = memfd_create("deskhand-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f < 0) return;
    size_t size = text.size() + 1, done = 0;
    while (done < size) {
        ssize_t n = ::write(f, text.c_str() + done, size - done);
        if (n <= 0) {
            ::close(f);
            return;
        }
        done += size_t(n);
    }
    // The compositor maps it; nobody may change it under its feet.
    fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    fd = f;
}

KeymapFile::~KeymapFile() {
    if (fd >= 0) ::close(fd);
}

}  // namespace platform::wayland
