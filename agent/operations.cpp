/*
 * Keeps the agent's operations in one constant table that both front ends look up by name. Each
 * entry adapts its operation to the common signature and passes the agent's input only to the
 * gated, input-synthesis entries. handle finds the entry from the request's op member and calls
 * perform, which reads the point, applies the trust gate and runs the entry. perform turns any
 * standard exception into an "internal error" reply. Every path returns the Reply made by ok or
 * fail.
 */
#include <exception>

#include "agent/agent.h"
#include "agent/state.h"
#include "capture/capture.h"
#include "inspect/inspect.h"

using platform::CGPoint;

namespace {

// The process id is widened to int64 so that it becomes a JSON integer on every platform.
Reply ping() { return ok({{"version", VERSION}, {"pid", static_cast<int64_t>(platform::getpid())}}); }

// Each entry hands its operation the arguments it takes.
constexpr Operation table[] = {
    {"ping", false, [](Agent&, const Json&, CGPoint) { return ping(); }},
    {"status", false, [](Agent&, const Json&, CGPoint) { return statusOp(); }},
    {"request_accessibility", false, [](Agent&, const Json&, CGPoint) { return requestAccessibilityOp(); }},
    {"request_screen", false, [](Agent&, const Json&, CGPoint) { return requestScreenOp(); }},
    {"cursor", false, [](Agent&, const Json&, CGPoint) { return cursorOp(); }},
    {"idle", false, [](Agent&, const Json&, CGPoint) { return idleOp(); }},
    {"move", true, [](Agent& a, const Json& r, CGPoint at) { return moveOp(a.input, r, at); }},
    {"click", true, [](Agent& a, const Json& r, CGPoint at) { return clickOp(a.input, r, at); }},
    {"drag", true, [](Agent& a, const Json& r, CGPoint at) { return dragOp(a.input, r, at); }},
    {"scroll", true, [](Agent& a, const Json& r, CGPoint at) { return scrollOp(a.input, r, at); }},
    {"type", true, [](Agent& a, const Json& r, CGPoint) { return typeOp(a.input, r); }},
    {"key", true, [](Agent& a, const Json& r, CGPoint) { return keyOp(a.input, r); }},
    {"frontmost", false, [](Agent&, const Json&, CGPoint) { return frontmostOp(); }},
    {"app_at", false, [](Agent&, const Json&, CGPoint at) { return appAtOp(at); }},
    {"element_at", false, [](Agent&, const Json&, CGPoint at) { return elementAtOp(at); }},
    {"focused", false, [](Agent&, const Json&, CGPoint) { return focusedOp(); }},
    {"open_app", false, [](Agent&, const Json& r, CGPoint) { return openAppOp(r); }},
    {"screenshot", false, [](Agent&, const Json& r, CGPoint) { return screenshotOp(r); }},
};
// Pins the entry count, so adding or removing an operation fails to compile until this number
// changes with it.
static_assert(std::size(table) == 18);

}  // namespace

std::span<const Operation> operations() { return table; }

// A linear search in table order. If two entries shared a name, the first would always win.
const Operation* findOperation(std::string_view name) {
    for (const Operation& operation : table)
        if (operation.name == name) return &operation;
    return nullptr;
}

Reply perform(Agent& agent, const Operation& operation, const Json& request) {
    // x and y may be any number or a boolean; a string or absent member gives 0. For example,
    // {"x": true, "y": 2.5} gives the point (1, 2.5).
    CGPoint at{num(member(request, "x")).value_or(0), num(member(request, "y")).value_or(0)};
    try {
        // The input-synthesis operations run only for a process trusted for
        // Accessibility; the system is asked afresh every time.
        if (operation.gated && !platform::AXIsProcessTrusted()) return fail("accessibility");
        return operation.run(agent, request, at);
    } catch (const std::exception&) {
        // A request never ends the process; it still gets its one reply.
    }
    // Reached only after a caught exception, because both paths inside the try return.
    return fail("internal error");
}

Reply handle(Agent& agent, const Json& request) {
    const Json* name = member(request, "op");
    const Operation* operation =
        name && name->is_string() ? findOperation(name->get_ref<const std::string&>()) : nullptr;
    // A non-string op, such as a number, is treated the same as a missing one.
    if (!operation) return fail("unknown op");
    return perform(agent, *operation, request);
}
