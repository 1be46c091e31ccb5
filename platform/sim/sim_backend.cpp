// The simulated desktop's table of operations.
#include "platform/sim/sim.h"

namespace sim {

namespace ops {

using namespace platform;

// Declared here so the table below can take each operation's address; each definition must sit in
// sim::ops with exactly this signature, since one that differs is another overload and leaves this
// name unresolved when linking.
CGEventSourceRef CGEventSourceCreate(int state);
CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button);
CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units, uint32_t wheelCount,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3);
CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down);
CGEventRef CGEventCreate(const CGEventSource* source);
void CGEventPost(uint32_t tap, const CGEvent& event);
void beginInputSequence();
void endInputSequence();
double CGEventSourceSecondsSinceLastEventType(int state, uint32_t eventType);
bool CGPreflightScreenCaptureAccess();
bool CGRequestScreenCaptureAccess();
CGWindowList CGWindowListCopyWindowInfo(uint32_t options, uint32_t window);
bool AXIsProcessTrusted();
bool AXIsProcessTrustedWithOptions(bool prompt);
AXUIElementRef AXUIElementCreateSystemWide();
// The simulated desktop's definition ignores the element passed first and always searches the
// world's elements in their listed order.
AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y, AXUIElementRef* element);
AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value);
std::optional<NSRunningApplication> frontmostApplication();
std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid);
std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& id);
OpenApplicationResult openApplicationAtURL(const std::string& path);
bool fileExistsAtPath(const std::string& path);
std::string NSHomeDirectory();
std::vector<std::string> applicationFolders();
std::string applicationSuffix();
std::vector<InstalledApplication> installedApplications();
bool isOperatingSystemAtLeastVersion(int major, int minor, int patch);
ShareableContentResult getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly);
CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config);
std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality);
// Inside sim::ops these names hide the POSIX usleep and getpid, so ops::usleep and ops::getpid in
// the table pick these declarations rather than the C library's.
void usleep(uint32_t microseconds);
int32_t getpid();
void runMainRunLoop();
// Takes UTF-16 code units; surrogate pairs are combined into one character before the world's
// keyboardLacks is consulted.
std::optional<uint32_t> untypableCharacter(std::u16string_view units);

}  // namespace ops

// A function-local static, so the table is built once, on the first call, under C++'s thread-safe
// static initialisation, and every caller gets the same object.
const platform::Backend& backend() {
    // Designated initialisers must name the Backend's members in their declared order or the
    // program won't compile; a member left unnamed takes its default initialiser or is
    // value-initialised.
    static const platform::Backend table{
        .name = "sim",
        .CGEventSourceCreate = ops::CGEventSourceCreate,
        .CGEventCreateMouseEvent = ops::CGEventCreateMouseEvent,
        .CGEventCreateScrollWheelEvent2 = ops::CGEventCreateScrollWheelEvent2,
        .CGEventCreateKeyboardEvent = ops::CGEventCreateKeyboardEvent,
        .CGEventCreate = ops::CGEventCreate,
        .CGEventPost = ops::CGEventPost,
        .beginInputSequence = ops::beginInputSequence,
        .endInputSequence = ops::endInputSequence,
        .CGEventSourceSecondsSinceLastEventType = ops::CGEventSourceSecondsSinceLastEventType,
        .CGPreflightScreenCaptureAccess = ops::CGPreflightScreenCaptureAccess,
        .CGRequestScreenCaptureAccess = ops::CGRequestScreenCaptureAccess,
        .CGWindowListCopyWindowInfo = ops::CGWindowListCopyWindowInfo,
        .AXIsProcessTrusted = ops::AXIsProcessTrusted,
        .AXIsProcessTrustedWithOptions = ops::AXIsProcessTrustedWithOptions,
        .AXUIElementCreateSystemWide = ops::AXUIElementCreateSystemWide,
        .AXUIElementCopyElementAtPosition = ops::AXUIElementCopyElementAtPosition,
        .AXUIElementCopyAttributeValue = ops::AXUIElementCopyAttributeValue,
        .frontmostApplication = ops::frontmostApplication,
        .runningApplicationWithProcessIdentifier = ops::runningApplicationWithProcessIdentifier,
        .URLForApplicationWithBundleIdentifier = ops::URLForApplicationWithBundleIdentifier,
        .openApplicationAtURL = ops::openApplicationAtURL,
        .fileExistsAtPath = ops::fileExistsAtPath,
        .NSHomeDirectory = ops::NSHomeDirectory,
        .applicationFolders = ops::applicationFolders,
        .applicationSuffix = ops::applicationSuffix,
        .installedApplications = ops::installedApplications,
        .isOperatingSystemAtLeastVersion = ops::isOperatingSystemAtLeastVersion,
        .getShareableContent = ops::getShareableContent,
        .captureImage = ops::captureImage,
        .jpeg = ops::jpeg,
        .usleep = ops::usleep,
        .getpid = ops::getpid,
        .runMainRunLoop = ops::runMainRunLoop,
        .untypableCharacter = ops::untypableCharacter,
    };
    // A reference to the static, valid until the program ends.
    return table;
}

}  // namespace sim
