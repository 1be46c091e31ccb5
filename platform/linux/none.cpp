// No desktop: state operations answer as a desktop out of reach does (no
// permissions, no pointer, no windows, nothing to capture), so input
// operations fail with "accessibility"; applications and files are the
// system's, as on every Linux backend.
#include "platform/linux/none.h"

#include "platform/linux/assembly.h"

namespace lnx {

namespace {

using namespace platform;

NSError noDesktop() { return NSError{"deskhand", 1, "No desktop could be reached."}; }

bool no() { return false; }
CGEventSourceRef source(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }
CGEventRef mouse(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button) {
    return std::make_unique<CGEvent>(mouseEventRecord(source, type, location, button));
}
CGEventRef scroll(const CGEventSource* source, uint32_t units, uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                  int32_t wheel3) {
    return std::make_unique<CGEvent>(scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3));
}
CGEventRef keyboard(const CGEventSource* source, uint16_t keycode, bool down) {
    return std::make_unique<CGEvent>(keyboardEventRecord(source, keycode, down));
}
// No pointer to report.
CGEventRef pointer(const CGEventSource*) { return nullptr; }
// Posted nowhere.
void post(uint32_t, const CGEvent&) {}
void mark() {}

double idle() { return 0; }
ShareableContentResult content(const WindowSystem&) { return {std::nullopt, noDesktop()}; }
CaptureResult capture(const WindowSystem&, const SCContentFilter&, const SCStreamConfiguration&) {
    return {nullptr, noDesktop()};
}

constexpr ScreenSource nothingToCapture{.granted = no, .content = content, .capture = capture};
constexpr IdleSource neverIdle{.secondsSinceUserInput = idle};

constexpr Assembly none{
    .name = "none",
    .input = {source, mouse, scroll, keyboard, pointer, post, mark, mark},
    .trusted = no,
    .screen = &nothingToCapture,
    .idle = &neverIdle,
    .windows = &noDesktopWindows,
};

bool always(std::string*) { return true; }

}  // namespace

const platform::BackendChoice& noDesktopChoice() {
    static const platform::BackendChoice entry{
        "none", "no desktop: state answers as a desktop out of reach would; input fails with \"accessibility\"", always,
        lnx::connect<none>};
    return entry;
}

}  // namespace lnx
