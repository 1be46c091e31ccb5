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

}  // namespace

Selection selectBackend(const std::vector<BackendChoice>& choices, const std::string& requested) {
    if (!requested.empty()) {
        std::string names;
        for (const BackendChoice& choice : choices) {
            if (requested == choice.name) {
                std::string why;
                if (choice.available(&why)) return {&choice, ""};
                return {nullptr, "backend " + quoted(requested) + " is unavailable: " + why};
            }
            names += (names.empty() ? "" : ", ") + std::string(choice.name);
        }
        return {nullptr, "unknown backend " + quoted(requested) + " (built in: " + names + ")"};
    }
    for (const BackendChoice& choice : choices) {
        std::string why;
        if (choice.available(&why)) return {&choice, ""};
    }
    return {nullptr, "no backend is available"};
}

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string(type) == "wayland");
}

}  // namespace platform
