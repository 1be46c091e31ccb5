// What every screen source shares: the agent in the application list, and
// the check a source that can't leave windows out makes first.
#include "platform/linux/screen_source.h"

#include <algorithm>

#include "platform/linux/linux.h"
#include "platform/process.h"

namespace lnx {

platform::ShareableContentResult withSelf(platform::ShareableContentResult result) {
    if (!result.content) return result;
    auto& apps = result.content->applications;
    int32_t self = os::processId();
    if (std::none_of(apps.begin(), apps.end(), [&](const platform::SCRunningApplication& a) { return a.processID == self; }))
        apps.push_back({self});
    return result;
}

namespace {

bool overlaps(const platform::CGRect& a, const platform::CGRect& b) {
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

}  // namespace

bool cannotLeaveOut(const ScreenSource& source, const WindowSystem& system, const platform::SCContentFilter& filter) {
    if (source.leavesApplicationsOut) return false;
    int32_t self = os::processId();
    const auto& excluded = filter.excludingApplications;
    if (std::all_of(excluded.begin(), excluded.end(), [&](const platform::SCRunningApplication& a) { return a.processID == self; }))
        return false;
    // Unknown windows might be anywhere.
    auto windows = system.windows ? system.windows() : std::nullopt;
    if (!windows) return true;
    for (const ListedWindow& w : *windows)
        for (const platform::SCRunningApplication& a : excluded)
            if (a.processID != self && w.pid == a.processID && overlaps(w.frame, filter.display.frame)) return true;
    return false;
}

std::vector<platform::SCRunningApplication> windowOwners(const WindowSystem& system) {
    std::vector<platform::SCRunningApplication> owners;
    auto windows = system.windows ? system.windows() : std::nullopt;
    if (!windows) return owners;
    for (const ListedWindow& w : *windows)
        if (w.pid > 0 && std::none_of(owners.begin(), owners.end(),
                                      [&](const platform::SCRunningApplication& a) { return a.processID == w.pid; }))
            owners.push_back({w.pid});
    return owners;
}

}  // namespace lnx
