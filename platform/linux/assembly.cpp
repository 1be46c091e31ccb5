// The rows every Linux backend's table shares.
#include "platform/linux/assembly.h"

#include "platform/common/image.h"
#include "platform/linux/desktop_entries.h"
#include "platform/process.h"

namespace lnx {

platform::CGWindowList windowList(const WindowSystem& system) {
    // Always the on-screen windows without the desktop: the only list asked for.
    auto windows = system.windows();
    if (!windows) {
        bool unsupported = system.reachable();
        return {std::nullopt, unsupported, unsupported && system.windowsProblem ? system.windowsProblem() : ""};
    }
    std::vector<platform::CGWindowInfo> list;
    for (const ListedWindow& w : *windows) {
        platform::CGWindowInfo info{w.layer, w.frame, std::nullopt};
        if (w.pid > 0) info.ownerPID = w.pid;
        list.push_back(info);
    }
    return {std::move(list), false};
}

std::optional<platform::NSRunningApplication> frontmostApplication(const WindowSystem& system) {
    auto pid = system.frontmostPid ? system.frontmostPid() : system.activePid ? system.activePid() : std::nullopt;
    if (!pid || *pid <= 0) return std::nullopt;
    return applicationOf(system, *pid);
}

std::optional<platform::NSRunningApplication> applicationOf(const WindowSystem& system, int32_t pid) {
    return runningApplication(pid, system.windowClasses ? system.windowClasses(pid) : std::vector<std::string>{});
}

std::optional<std::vector<uint8_t>> jpeg(const platform::CGImage& image, double quality) {
    if (image.encode) return image.encode(quality);
    return platform::encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}

void sleep(uint32_t microseconds) { os::sleepMicroseconds(microseconds); }

int32_t processId() { return os::processId(); }

void endOnSignal() { os::endBySignal(os::waitForEndSignal()); }

}  // namespace lnx
