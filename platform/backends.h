// The backends an executable holds, and the choice of one at start-up.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One backend an executable holds, or a family of them.
struct BackendChoice {
    const char* name;     // as given to --backend and DESKHAND_BACKEND
    const char* summary;  // one line: what it drives and what it supports
    // True when its desktop can be reached now; else false and why not. For
    // a family: whether any of its members could fit at all.
    bool (*available)(std::string* why);
    // Makes it ready and returns its table (null for a family).
    const Backend& (*connect)();
    // A family (wayland): the backends it stands for, tried in order; the
    // first available one is chosen. Each answers to its own name too.
    std::vector<BackendChoice> members = {};
    // For a family's member: whether the session looks like its desktop at
    // all (null: always). The family passes over one that doesn't without
    // giving its reason; named on its own, it is asked all the same.
    bool (*candidate)() = nullptr;
};

struct Selection {
    const BackendChoice* choice = nullptr;  // none: error says why
    std::string error;
};

// The backend named, when a name is given (a family's or a member's):
// refused when unknown or unavailable. Otherwise the first of choices, in
// order of preference, that is available. The choice made is never a family
// but the member it picked.
Selection selectBackend(const std::vector<BackendChoice>& choices, const std::string& requested);

// "wayland": a Wayland session's compositor, driven by the first of the
// members (wlroots, kde, gnome …) that fits it. session: whether the
// session's compositor can be reached at all, asked once before the members
// (null: a Wayland session is enough).
BackendChoice waylandFamily(std::vector<BackendChoice> members, bool (*session)(std::string* why) = nullptr);

// True in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
// "wayland"): a Wayland backend's availability starts with it.
bool waylandSession();

}  // namespace platform
