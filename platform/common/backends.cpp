// Choosing the backend at start-up.
#include "platform/backends.h"

#include <cstdlib>

namespace platform {

namespace {

// A name as it may be quoted on one line: control characters replaced, a
// long one cut.
std::string quoted(const std::string& name) {
    std::string text;
    for (char c : name.substr(0, 60)) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return "\"" + text + (name.size() > 60 ? "…" : "") + "\"";
}

// The choice when its desktop can be reached, or for a family its first
// member that can; else none and why not (each member's reason, in order).
const BackendChoice* availableOf(const BackendChoice& choice, std::string* why) {
    if (!choice.available(why)) return nullptr;
    if (choice.members.empty()) return &choice;
    std::string reasons;
    for (const BackendChoice& member : choice.members) {
        if (member.candidate && !member.candidate()) continue;
        std::string reason;
        if (const BackendChoice* found = availableOf(member, &reason)) return found;
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    *why = reasons.empty() ? "none of its backends fits the session" : reasons;
    return nullptr;
}

// The choice of that name, a family's member included; none when unknown.
const BackendChoice* named(const std::vector<BackendChoice>& choices, const std::string& name) {
    for (const BackendChoice& choice : choices) {
        if (name == choice.name) return &choice;
        if (const BackendChoice* member = named(choice.members, name)) return member;
    }
    return nullptr;
}

}  // namespace

Selection selectBackend(const std::vector<BackendChoice>& choices, const std::string& requested) {
    if (!requested.empty()) {
        const BackendChoice* choice = named(choices, requested);
        if (!choice) {
            std::string names;
            for (const BackendChoice& c : choices) names += (names.empty() ? "" : ", ") + std::string(c.name);
            return {nullptr, "unknown backend " + quoted(requested) + " (built in: " + names + ")"};
        }
        std::string why;
        if (const BackendChoice* found = availableOf(*choice, &why)) return {found, ""};
        return {nullptr, "backend " + quoted(requested) + " is unavailable: " + why};
    }
    for (const BackendChoice& choice : choices) {
        std::string why;
        if (const BackendChoice* found = availableOf(choice, &why)) return {found, ""};
    }
    return {nullptr, "no backend is available"};
}

BackendChoice waylandFamily(std::vector<BackendChoice> members, bool (*session)(std::string* why)) {
    auto inSession = [](std::string* why) {
        if (waylandSession()) return true;
        *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
        return false;
    };
    return {"wayland", "a Wayland compositor through WAYLAND_DISPLAY, driven by the first of these that fits it:",
            session ? session : +inSession, nullptr, std::move(members)};
}

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string(type) == "wayland");
}

}  // namespace platform
