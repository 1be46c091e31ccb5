// The backends an executable holds, and the choice of one at start-up.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One backend an executable holds.
struct BackendChoice {
    const char* name;     // as given to --backend and DESKHAND_BACKEND
    const char* summary;  // one line: what it drives and what it supports
    // True when its desktop can be reached now; else false and why not.
    bool (*available)(std::string* why);
    // Makes it ready and returns its table.
    const Backend& (*connect)();
};

struct Selection {
    const BackendChoice* choice = nullptr;  // none: error says why
    std::string error;
};

// The backend named, when a name is given: refused when unknown or
// unavailable. Otherwise the first of choices, in order of preference, that
// is available.
Selection selectBackend(const std::vector<BackendChoice>& choices, const std::string& requested);

// True in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
// "wayland"): a Wayland backend's availability starts with it.
bool waylandSession();

}  // namespace platform
