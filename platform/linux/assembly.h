// A Linux backend as an assembly: its input rows, the capability tables it
// is made of (screen source, idle source, window system) and its few rows of
// its own. assemble() turns one into the platform table, filling the rows
// every Linux backend shares once: accessibility over the bus, desktop
// entries and launching, files, the window list's operations, JPEG, pauses
// and the process.
#pragma once

#include "platform/linux/idle_source.h"
#include "platform/linux/input.h"
#include "platform/linux/linux.h"
#include "platform/linux/linux_ops.h"
#include "platform/linux/screen_source.h"
#include "platform/platform.h"

namespace lnx {

// The input rows, taken into the table as the backend fills them.
struct InputRows {
    platform::CGEventSourceRef (*CGEventSourceCreate)(int state);
    platform::CGEventRef (*CGEventCreateMouseEvent)(const platform::CGEventSource* source, uint32_t type,
                                                    platform::CGPoint location, uint32_t button);
    platform::CGEventRef (*CGEventCreateScrollWheelEvent2)(const platform::CGEventSource* source, uint32_t units,
                                                           uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                                           int32_t wheel3);
    platform::CGEventRef (*CGEventCreateKeyboardEvent)(const platform::CGEventSource* source, uint16_t keycode,
                                                       bool down);
    platform::CGEventRef (*CGEventCreate)(const platform::CGEventSource* source);
    void (*CGEventPost)(uint32_t tap, const platform::CGEvent& event);
    void (*beginInputSequence)();
    void (*endInputSequence)();
};

// The input rows of a backend over the shared input layer `input` returns:
// the layer's event records and posting, with the backend's own event source
// and pointer query.
template <Input& (*input)()>
constexpr InputRows inputRows(platform::CGEventSourceRef (*sourceCreate)(int),
                              platform::CGEventRef (*pointerQuery)(const platform::CGEventSource*)) {
    using Posting = PostingRows<input>;
    return {sourceCreate,          CGEventCreateMouseEvent, CGEventCreateScrollWheelEvent2,
            CGEventCreateKeyboardEvent, pointerQuery,        Posting::CGEventPost,
            Posting::beginInputSequence, Posting::endInputSequence};
}

struct Assembly {
    const char* name;
    InputRows input;
    // True when the agent's input reaches the desktop (asked with or without
    // a prompt: no Linux desktop has one).
    bool (*trusted)();
    const ScreenSource* screen;
    const IdleSource* idle;
    const WindowSystem* windows;
    // Where the backend has its own (null: the process layer's): a pause,
    // and the run loop that ends the process on a signal.
    void (*usleep)(uint32_t microseconds) = nullptr;
    void (*runMainRunLoop)() = nullptr;
    // The first character of a text its keyboard can't type (null: it can
    // type every one).
    std::optional<uint32_t> (*untypableCharacter)(std::u16string_view units) = nullptr;
};

// ---- The shared rows ---------------------------------------------------------

// The window list's entries; unsupported when the desktop is reachable yet
// gives no list.
platform::CGWindowList windowList(const WindowSystem& windows);
// The record of the front window's owner.
std::optional<platform::NSRunningApplication> frontmostApplication(const WindowSystem& windows);
// The record of a running process, named after its windows' classes too.
std::optional<platform::NSRunningApplication> applicationOf(const WindowSystem& windows, int32_t pid);
std::optional<std::vector<uint8_t>> jpeg(const platform::CGImage& image, double quality);
void sleep(uint32_t microseconds);
int32_t processId();
[[noreturn]] void endOnSignal();
// Every character typed: the keyboard binds what its keymap lacks.
inline std::optional<uint32_t> everyCharacterTyped(std::u16string_view) { return std::nullopt; }

// A row the assembly may leave empty: its own, else the shared one.
template <typename Row>
constexpr Row either(Row own, Row shared) {
    return own ? own : shared;
}

// The table of the assembly A (a constant of static storage).
template <const Assembly& A>
const platform::Backend& assemble() {
    namespace shared = platform::linux_ops;
    static const platform::Backend table{
        .name = A.name,
        .CGEventSourceCreate = A.input.CGEventSourceCreate,
        .CGEventCreateMouseEvent = A.input.CGEventCreateMouseEvent,
        .CGEventCreateScrollWheelEvent2 = A.input.CGEventCreateScrollWheelEvent2,
        .CGEventCreateKeyboardEvent = A.input.CGEventCreateKeyboardEvent,
        .CGEventCreate = A.input.CGEventCreate,
        .CGEventPost = A.input.CGEventPost,
        .beginInputSequence = A.input.beginInputSequence,
        .endInputSequence = A.input.endInputSequence,
        .CGEventSourceSecondsSinceLastEventType = [](int, uint32_t) { return A.idle->secondsSinceUserInput(); },
        .CGPreflightScreenCaptureAccess = A.screen->granted,
        .CGRequestScreenCaptureAccess = A.screen->granted,
        .CGWindowListCopyWindowInfo = [](uint32_t, uint32_t) { return windowList(*A.windows); },
        .AXIsProcessTrusted = A.trusted,
        .AXIsProcessTrustedWithOptions = [](bool) { return A.trusted(); },
        .AXUIElementCreateSystemWide = shared::AXUIElementCreateSystemWide,
        .AXUIElementCopyElementAtPosition = shared::AXUIElementCopyElementAtPosition,
        .AXUIElementCopyAttributeValue = shared::AXUIElementCopyAttributeValue,
        .frontmostApplication = [] { return frontmostApplication(*A.windows); },
        .runningApplicationWithProcessIdentifier = [](int32_t pid) { return applicationOf(*A.windows, pid); },
        .URLForApplicationWithBundleIdentifier = shared::URLForApplicationWithBundleIdentifier,
        .openApplicationAtURL = shared::openApplicationAtURL,
        .fileExistsAtPath = shared::fileExistsAtPath,
        .NSHomeDirectory = shared::NSHomeDirectory,
        .applicationFolders = shared::applicationFolders,
        .applicationSuffix = shared::applicationSuffix,
        .installedApplications = shared::installedApplications,
        // Every Linux desktop the agent runs on has what it needs.
        .isOperatingSystemAtLeastVersion = [](int, int, int) { return true; },
        .getShareableContent = [](bool, bool) { return withSelf(A.screen->content(*A.windows)); },
        .captureImage = [](const platform::SCContentFilter& filter, const platform::SCStreamConfiguration& config) {
            return A.screen->capture(*A.windows, filter, config);
        },
        .jpeg = jpeg,
        .usleep = either(A.usleep, sleep),
        .getpid = processId,
        .runMainRunLoop = either(A.runMainRunLoop, endOnSignal),
        .untypableCharacter = either(A.untypableCharacter, everyCharacterTyped),
    };
    return table;
}

// Connects the assembly's window system for the shared code and returns its
// table: a BackendChoice's connect.
template <const Assembly& A>
const platform::Backend& connect() {
    useWindowSystem(*A.windows);
    return assemble<A>();
}

}  // namespace lnx
