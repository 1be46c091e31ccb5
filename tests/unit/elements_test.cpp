// Accessibility element records on the simulated desktop.
#include "harness.h"

namespace {

class Elements : public SimTest {};

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

Json element(Json attributes, double x = 0, double y = 0, double w = 100, double h = 100) {
    return {{"frame", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}, {"attributes", attributes}};
}

// Each record is built twice: for the element at a point and for the focused
// element, which must agree.
TEST_F(Elements, RecordTakesOnlyStringsUnderTheLimit) {
    const std::string emoji = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // one character, five code points
    const struct {
        const char* what;
        Json attributes;
        Json record;
    } cases[] = {
        {"all five",
         {{"AXRole", "AXButton"}, {"AXSubrole", "AXCloseButton"}, {"AXTitle", "Save"}, {"AXDescription", "saves"},
          {"AXLabel", "Save file"}},
         {{"role", "AXButton"}, {"subrole", "AXCloseButton"}, {"title", "Save"}, {"description", "saves"},
          {"label", "Save file"}, {"secure", false}}},
        {"none readable", Json::object(), {{"secure", false}}},
        {"other kinds are left out, never converted",
         {{"AXRole", 5}, {"AXSubrole", true}, {"AXTitle", {{"AXRole", "AXGroup"}}}, {"AXDescription", {"a"}},
          {"AXLabel", nullptr}},
         {{"secure", false}}},
        {"empty title is present", {{"AXRole", "AXStaticText"}, {"AXTitle", ""}},
         {{"role", "AXStaticText"}, {"title", ""}, {"secure", false}}},
        {"password field, value never read",
         {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}, {"AXValue", "hunter2"}},
         {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"secure", true}}},
        {"secure only for the exact subrole", {{"AXSubrole", "AXSecureTextfield"}},
         {{"subrole", "AXSecureTextfield"}, {"secure", false}}},
        {"secure needs no trailing space", {{"AXSubrole", "AXSecureTextField "}},
         {{"subrole", "AXSecureTextField "}, {"secure", false}}},
        {"250 characters cut to 200", {{"AXTitle", repeat("x", 250)}, {"AXLabel", repeat("\u00e9", 201)}},
         {{"title", repeat("x", 200)}, {"label", repeat("\u00e9", 200)}, {"secure", false}}},
        {"200 characters whole", {{"AXDescription", repeat("y", 200)}},
         {{"description", repeat("y", 200)}, {"secure", false}}},
        {"combining mark at the cut kept whole", {{"AXTitle", repeat("a", 199) + "e\u0301\u0323" + "bbb"}},
         {{"title", repeat("a", 199) + "e\u0301\u0323"}, {"secure", false}}},
        {"emoji at the cut kept whole", {{"AXTitle", repeat("a", 199) + emoji + emoji}},
         {{"title", repeat("a", 199) + emoji}, {"secure", false}}},
    };
    for (const auto& c : cases) {
        world({{"elements", {element(c.attributes)}}, {"focused", c.attributes}});
        EXPECT_EQ(request({{"id", 1}, {"op", "element_at"}, {"x", 10}, {"y", 10}}),
                  (Json{{"id", 1}, {"ok", true}, {"element", c.record}}))
            << c.what;
        EXPECT_EQ(request({{"id", 2}, {"op", "focused"}}), (Json{{"id", 2}, {"ok", true}, {"element", c.record}}))
            << c.what;
    }
}

TEST_F(Elements, ElementAtReadsTheFiveAttributesInOrderAndNothingElse) {
    world({{"elements", {element({{"AXRole", "AXTextField"}, {"AXValue", "secret"}})}}});
    request({{"op", "element_at"}, {"x", 0.1}, {"y", 99.9}});
    std::vector<std::string> seen;
    for (const auto& line : calls()) {
        std::string call = line["call"];
        if (line.contains("attribute")) call += " " + line["attribute"].get<std::string>();
        seen.push_back(call);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "AXIsProcessTrusted", "AXUIElementCreateSystemWide", "AXUIElementCopyElementAtPosition",
                        "AXUIElementCopyAttributeValue AXRole", "AXUIElementCopyAttributeValue AXSubrole",
                        "AXUIElementCopyAttributeValue AXTitle", "AXUIElementCopyAttributeValue AXDescription",
                        "AXUIElementCopyAttributeValue AXLabel"}));
    // The point goes over as single precision.
    auto lookup = calls("AXUIElementCopyElementAtPosition");
    ASSERT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup[0]["x"], static_cast<double>(0.1f));
    EXPECT_EQ(lookup[0]["y"], static_cast<double>(99.9f));
}

TEST_F(Elements, ElementAtFindsTheFirstElementHoldingThePoint) {
    const Json elements = {
        element({{"AXTitle", "small"}}, 100, 100, 50, 20),
        element({{"AXTitle", "big"}}, 0, 0, 400, 300),
        element({{"AXTitle", "left"}}, -300, -50, 300, 50),
    };
    const struct {
        Json x, y;
        Json title;  // null: no element
    } cases[] = {
        {100, 100, "small"},     // minimum edges inside
        {149.5, 119.5, "small"},
        {150, 110, "big"},       // maximum edges outside
        {120, 120, "big"},
        {399, 299, "big"},
        {400, 10, nullptr},
        {10, 300, nullptr},
        {-1, -1, "left"},
        {nullptr, nullptr, "big"},  // no point: 0, 0
    };
    for (const auto& c : cases) {
        world({{"elements", elements}});
        Json req = {{"op", "element_at"}};
        if (!c.x.is_null()) req["x"] = c.x, req["y"] = c.y;
        Json reply = request(req);
        EXPECT_EQ(reply["element"].is_null() ? Json(nullptr) : reply["element"]["title"], c.title) << req.dump();
    }
}

TEST_F(Elements, NothingThereOrAFailedLookupIsNull) {
    const struct {
        const char* what;
        Json world;
        const char* op;
    } cases[] = {
        {"no element at the point", {{"elements", {element({{"AXRole", "AXButton"}}, 500, 500)}}}, "element_at"},
        {"the lookup reports an error", {{"elements", {element({{"AXRole", "AXButton"}})}}, {"element_error", true}},
         "element_at"},
        {"no focused element", {{"focused", nullptr}}, "focused"},
    };
    for (const auto& c : cases) {
        world(c.world);
        EXPECT_EQ(request({{"id", 4}, {"op", c.op}}), (Json{{"id", 4}, {"ok", true}, {"element", nullptr}})) << c.what;
        EXPECT_TRUE(calls("AXUIElementCopyAttributeValue").size() == (std::string(c.op) == "focused" ? 1u : 0u))
            << c.what;
    }
}

TEST_F(Elements, UntrustedAnswersNullWithoutTouchingAccessibility) {
    for (const char* op : {"element_at", "focused"}) {
        world({{"accessibility", false},
               {"elements", {element({{"AXRole", "AXButton"}})}},
               {"focused", {{"AXRole", "AXTextField"}}}});
        EXPECT_EQ(request({{"id", 5}, {"op", op}, {"x", 1}, {"y", 1}}),
                  (Json{{"id", 5}, {"ok", true}, {"element", nullptr}}))
            << op;
        auto trace = calls();
        ASSERT_EQ(trace.size(), 1u) << op;
        EXPECT_EQ(trace[0]["call"], "AXIsProcessTrusted") << op;
    }
}

}  // namespace
