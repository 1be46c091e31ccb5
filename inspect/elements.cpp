// Accessibility element records: the element at a point and the focused one.
#include "inspect/inspect.h"
#include "text/text.h"

namespace {

// Element texts are cut so a record stays small whatever the element holds.
constexpr size_t TEXT_LIMIT = 200;

// Record member and attribute, read in this order. Never the element's value.
constexpr std::pair<const char*, const char*> ATTRIBUTES[] = {
    {"role", "AXRole"},
    {"subrole", "AXSubrole"},
    {"title", "AXTitle"},
    {"description", "AXDescription"},
    {"label", "AXLabel"},
};

Json orNull(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

}  // namespace

std::optional<std::string> axString(const platform::AXUIElement& element, const std::string& attribute) {
    std::optional<platform::AXValue> value;
    if (platform::AXUIElementCopyAttributeValue(element, attribute, &value) != platform::kAXErrorSuccess)
        return std::nullopt;
    // Nothing but a string is taken: no number or element is turned into text.
    if (!value || value->kind != platform::AXValue::Kind::string) return std::nullopt;
    return firstCharacters(value->string, TEXT_LIMIT);
}

Json describe(const platform::AXUIElement& element) {
    Json record = Json::object();
    for (const auto& [member, attribute] : ATTRIBUTES)
        if (auto text = axString(element, attribute)) record[member] = *text;
    auto subrole = record.find("subrole");
    record["secure"] = subrole != record.end() && *subrole == "AXSecureTextField";
    return record;
}

std::optional<Json> elementAt(platform::CGPoint point) {
    platform::AXUIElementRef found;
    platform::AXError error;
    {
        platform::AXUIElementRef systemWide = platform::AXUIElementCreateSystemWide();
        if (!systemWide) return std::nullopt;
        error = platform::AXUIElementCopyElementAtPosition(*systemWide, static_cast<float>(point.x),
                                                           static_cast<float>(point.y), &found);
    }
    if (error != platform::kAXErrorSuccess || !found) return std::nullopt;
    return describe(*found);
}

std::optional<Json> focused() {
    std::optional<platform::AXValue> value;
    platform::AXError error;
    {
        platform::AXUIElementRef systemWide = platform::AXUIElementCreateSystemWide();
        if (!systemWide) return std::nullopt;
        error = platform::AXUIElementCopyAttributeValue(*systemWide, "AXFocusedUIElement", &value);
    }
    if (error != platform::kAXErrorSuccess || !value) return std::nullopt;
    // Anything but an element is taken as no focused element.
    if (value->kind != platform::AXValue::Kind::element || !value->element) return std::nullopt;
    return describe(*value->element);
}

// Neither op is behind the input gate: without the permission the answer is
// null, and no element is created or queried.
Reply elementAtOp(platform::CGPoint at) {
    return ok({{"element", platform::AXIsProcessTrusted() ? orNull(elementAt(at)) : Json(nullptr)}});
}

Reply focusedOp() { return ok({{"element", platform::AXIsProcessTrusted() ? orNull(focused()) : Json(nullptr)}}); }
