/*
 * Handles one request by comparing its op against each known name in turn and running the first
 * match. handle records the id with beginRequest and reads op, which is empty when absent or not a
 * string and so ends in "unknown op". It also reads the point x, y, each 0 when absent, then calls
 * dispatch. The six input-synthesis operations must first pass gate, which sends the refusal reply
 * itself. Whatever happens, the request ends with exactly one reply, because an operation that
 * threw or never answered gets "internal error".
 */
#include <exception>

#include "agent/agent.h"
#include "agent/state.h"
#include "capture/capture.h"
#include "input/input.h"
#include "inspect/inspect.h"

namespace {

// The input-synthesis operations run only for a process trusted for
// Accessibility; the system is asked afresh every time.
bool gate() {
    // Because this runs on every call, trust granted while the agent runs applies from the next
    // request.
    if (platform::AXIsProcessTrusted()) return true;
    fail("accessibility");
    return false;
}

void ping() {
    ok({{"version", VERSION}, {"pid", static_cast<int64_t>(platform::getpid())}});
}

void dispatch(const std::string& op, const Json& request, platform::CGPoint at) {
    if (op == "ping") return ping();
    if (op == "status") return statusOp();
    if (op == "request_accessibility") return requestAccessibilityOp();
    if (op == "request_screen") return requestScreenOp();
    if (op == "cursor") return cursorOp();
    if (op == "idle") return idleOp();
    // When gate fails it has already replied, so void() just returns without a second reply.
    if (op == "move") return gate() ? moveOp(request, at) : void();
    if (op == "click") return gate() ? clickOp(request, at) : void();
    if (op == "drag") return gate() ? dragOp(request, at) : void();
    if (op == "scroll") return gate() ? scrollOp(request, at) : void();
    if (op == "type") return gate() ? typeOp(request) : void();
    if (op == "key") return gate() ? keyOp(request) : void();
    if (op == "frontmost") return frontmostOp();
    if (op == "app_at") return appAtOp(at);
    if (op == "element_at") return elementAtOp(at);
    if (op == "focused") return focusedOp();
    if (op == "open_app") return openAppOp(request);
    if (op == "screenshot") return screenshotOp(request);
    fail("unknown op");
}

}  // namespace

void handle(const Json& request, const std::string& idText) {
    const Json* id = member(request, "id");
    beginRequest(id ? *id : Json(nullptr), idText);
    const Json* opMember = member(request, "op");
    std::string op = opMember && opMember->is_string() ? opMember->get<std::string>() : "";
    // Numbers and booleans count as coordinates. A string gives 0, so {"x": "5"} acts at x 0.
    platform::CGPoint at{num(member(request, "x")).value_or(0), num(member(request, "y")).value_or(0)};
    try {
        dispatch(op, request, at);
    } catch (const std::exception&) {
        // A request never ends the process; it still gets its one reply.
    }
    // This covers both a caught exception and an operation that returned without answering. Once a
    // reply was sent, fail sends nothing more.
    if (!answered()) fail("internal error");
}
