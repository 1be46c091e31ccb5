// Where windows' surfaces are, from KWin's scripting: Plasma window
// management tells a window's frame, but a native Wayland client counts its
// accessibles from its surface, which a client-side shadow puts outside the
// frame, and nothing in the protocol tells an Xwayland window from a native
// one. KWin's own windows by uuid tell both (internalId is the uuid window
// management reports).
//
// The answers are kept per window: a surface moves with its frame, and only
// a new size (maximised, tiled) may change its shadow.
#include <sstream>

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

// One line per window: uuid, 1 for Xwayland, the frame's origin and size,
// the buffer's origin.
constexpr const char* surfacesScript = R"(for (const w of workspace.clientList()) {
    const f = w.frameGeometry, b = w.bufferGeometry;
    answer += w.internalId + " " + (typeof w.windowId == "number" ? 1 : 0) + " " + f.x + " " + f.y + " " +
        f.width + " " + f.height + " " + b.x + " " + b.y + "\n";
})";

// KWin writes a uuid with braces; window management without.
std::string bare(std::string uuid) {
    if (uuid.size() > 2 && uuid.front() == '{' && uuid.back() == '}') uuid = uuid.substr(1, uuid.size() - 2);
    return uuid;
}

bool askSurfaces(Connection& c) {
    auto text = runKWinScript(c, "surfaces", surfacesScript);
    if (!text) return false;
    c.surfaces.clear();
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string uuid;
        int x11 = 0;
        double fx, fy, fw, fh, bx, by;
        if (!(in >> uuid >> x11 >> fx >> fy >> fw >> fh >> bx >> by)) continue;
        c.surfaces[bare(uuid)] = Surface{x11 != 0, {bx - fx, by - fy}, fw, fh};
    }
    return true;
}

}  // namespace

std::optional<Surface> surfaceOf(Connection& c, const PlasmaWindow& window) {
    std::string uuid = bare(window.uuid);
    auto known = c.surfaces.find(uuid);
    bool current = known != c.surfaces.end() && known->second.frameWidth == window.frame.width &&
                   known->second.frameHeight == window.frame.height;
    if (!current) {
        if (!askSurfaces(c)) return std::nullopt;
        known = c.surfaces.find(uuid);
        // A window KWin's scripting doesn't list is taken to count in the
        // layout, and not asked about again until its size changes.
        if (known == c.surfaces.end())
            known = c.surfaces.emplace(uuid, Surface{true, {}, window.frame.width, window.frame.height}).first;
    }
    return known->second;
}

}  // namespace platform::kde
