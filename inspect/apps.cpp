// Application records, the application under a point, and opening an
// application by bundle identifier, file name or the name people see.
#include "inspect/inspect.h"
#include "text/text.h"

namespace {

// Names quoted in failure texts are cut so a huge name can't bloat a reply.
constexpr size_t NAME_EXCERPT = 60;

Json orNull(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

}  // namespace

std::optional<Json> appInfo(const std::optional<platform::NSRunningApplication>& application) {
    if (!application) return std::nullopt;
    Json record = Json::object();
    record["pid"] = static_cast<int64_t>(application->processIdentifier);
    if (application->localizedName) record["name"] = *application->localizedName;
    if (application->bundleIdentifier) record["bundleId"] = *application->bundleIdentifier;
    if (application->bundlePath) record["path"] = *application->bundlePath;
    return record;
}

std::optional<Json> appAt(platform::CGPoint point, bool* unsupported, std::string* why) {
    auto list = platform::CGWindowListCopyWindowInfo(
        platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements,
        platform::kCGNullWindowID);
    if (unsupported) *unsupported = list.unsupported;
    if (why) *why = list.why;
    if (!list.windows) return std::nullopt;

    for (const auto& window : *list.windows) {
        // Only ordinary application windows: panels, menus and the like are
        // looked through.
        if (!window.layer || *window.layer != 0) continue;
        if (!window.bounds || !platform::CGRectContainsPoint(*window.bounds, point)) continue;
        if (!window.ownerPID) continue;
        // The frontmost ordinary window at the point decides, even when its
        // owner is gone: what lies behind it is hidden from the user.
        return appInfo(platform::runningApplicationWithProcessIdentifier(*window.ownerPID));
    }
    return std::nullopt;
}

std::optional<std::string> findApp(const std::string& name) {
    // No slashes: the name can never reach into a subfolder or out of one.
    std::string plain;
    for (char c : name)
        if (c != '/') plain += c;
    std::string trimmed = trimWhitespace(plain);
    if (trimmed.empty()) return std::nullopt;
    const std::string suffix = platform::applicationSuffix();
    std::string file = trimmed.ends_with(suffix) ? trimmed : trimmed + suffix;
    for (const std::string& folder : platform::applicationFolders()) {
        std::string candidate = folder.ends_with('/') ? folder + file : folder + "/" + file;
        if (platform::fileExistsAtPath(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> findAppByDisplayName(const std::string& name) {
    // Names are matched whole, ignoring case and the spaces around the
    // request's name; slashes stay, since no path is formed from the name.
    std::string trimmed = trimWhitespace(name);
    if (trimmed.empty()) return std::nullopt;
    const std::string wanted = caseFolded(trimmed);
    for (const platform::InstalledApplication& app : platform::installedApplications())
        for (const std::string& shown : app.names)
            if (caseFolded(shown) == wanted) return app.path;
    return std::nullopt;
}

Reply frontmostOp() { return ok({{"app", orNull(appInfo(platform::frontmostApplication()))}}); }

Reply appAtOp(platform::CGPoint at) {
    bool unsupported = false;
    std::string why;
    auto app = appAt(at, &unsupported, &why);
    // An empty answer would say no application is there.
    if (unsupported) return fail(why.empty() ? "This desktop doesn't tell which window lies where." : why);
    return ok({{"app", orNull(app)}});
}

Reply openAppOp(const Json& request) {
    const Json* member = ::member(request, "name");
    const std::string name = member && member->is_string() ? member->get<std::string>() : "";
    // A bundle identifier wins over a name.
    std::optional<std::string> path = platform::URLForApplicationWithBundleIdentifier(name);
    if (!path) path = findApp(name);
    if (!path) path = findAppByDisplayName(name);
    if (!path) return fail("No app named " + firstCharacters(name, NAME_EXCERPT) + " was found.");
    platform::OpenApplicationResult opened = platform::openApplicationAtURL(*path);
    // Neither an application nor an error counts as a failure.
    if (opened.error || !opened.application)
        return fail("Could not open " + firstCharacters(name, NAME_EXCERPT) + ".");
    return ok({{"path", *path}});
}
