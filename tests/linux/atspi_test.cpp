// Accessibility elements straight from the shared AT-SPI layer, with the
// X11 backend as the window system: a real GTK window on
// a private desktop with its own session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/x11/x11_backend.h"
#include "support/gtk_form.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

std::map<std::string, Box> startForm(XServer& x, const std::string& title) {
    return startGtkForm(x, title).widgets;
}

// This process talks to the test's server and bus.
void useServer(const XServer& x) {
    for (const auto& [name, value] : x.env()) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    platform::connect(x11::choice().connect());
}

std::optional<std::string> attribute(const platform::AXUIElement& element, const char* name) {
    std::optional<platform::AXValue> value;
    if (platform::AXUIElementCopyAttributeValue(element, name, &value) != platform::kAXErrorSuccess || !value ||
        value->kind != platform::AXValue::Kind::string)
        return std::nullopt;
    return value->string;
}

TEST(X11Accessibility, ElementsUnderThePointAndWithTheFocus) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    auto boxes = startForm(x, "Form A");
    ASSERT_EQ(boxes.size(), 4u);
    useServer(x);
    auto system = platform::AXUIElementCreateSystemWide();

    const struct {
        const char* widget;
        const char* role;
        std::optional<std::string> subrole, title, label;
    } cases[] = {
        {"button", "AXButton", std::nullopt, "Press me", std::nullopt},
        {"entry", "AXTextField", std::nullopt, std::nullopt, "Name"},
        {"password", "AXTextField", "AXSecureTextField", "Password", std::nullopt},
    };
    for (const auto& c : cases) {
        Box b = boxes[c.widget];
        platform::AXUIElementRef element;
        ASSERT_EQ(platform::AXUIElementCopyElementAtPosition(*system, b.cx(), b.cy(), &element),
                  platform::kAXErrorSuccess)
            << c.widget;
        EXPECT_EQ(attribute(*element, "AXRole"), c.role) << c.widget;
        EXPECT_EQ(attribute(*element, "AXSubrole"), c.subrole) << c.widget;
        if (c.title) {
            EXPECT_EQ(attribute(*element, "AXTitle"), c.title) << c.widget;
        }
        EXPECT_EQ(attribute(*element, "AXLabel"), c.label) << c.widget;
        EXPECT_EQ(attribute(*element, "AXValue"), std::nullopt) << "values are never read";
    }

    // The bare desktop has no element.
    platform::AXUIElementRef none;
    EXPECT_NE(platform::AXUIElementCopyElementAtPosition(*system, 1270, 790, &none), platform::kAXErrorSuccess);

    // Focus follows clicks and Tab.
    x.run("xdotool mousemove " + std::to_string(boxes["entry"].cx()) + " " + std::to_string(boxes["entry"].cy()) +
          " click 1");
    auto focusedRole = [&]() -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        std::optional<platform::AXValue> value;
        if (platform::AXUIElementCopyAttributeValue(*system, "AXFocusedUIElement", &value) !=
                platform::kAXErrorSuccess ||
            !value || !value->element)
            return {};
        return {attribute(*value->element, "AXRole"), attribute(*value->element, "AXSubrole")};
    };
    std::pair<std::optional<std::string>, std::optional<std::string>> focused;
    for (int i = 0; i < 100; ++i) {
        focused = focusedRole();
        if (focused.first == "AXTextField") break;
        usleep(20000);
    }
    EXPECT_EQ(focused.first, "AXTextField");
    EXPECT_EQ(focused.second, std::nullopt);
    x.run("xdotool key Tab");
    for (int i = 0; i < 100; ++i) {
        focused = focusedRole();
        if (focused.second == "AXSecureTextField") break;
        usleep(20000);
    }
    EXPECT_EQ(focused.second, "AXSecureTextField");
}

TEST(X11Accessibility, NoBusMeansNoElement) {
    XServer x({.width = 640, .height = 480});
    ASSERT_TRUE(x.ok());
    useServer(x);
    auto system = platform::AXUIElementCreateSystemWide();
    platform::AXUIElementRef element;
    EXPECT_NE(platform::AXUIElementCopyElementAtPosition(*system, 10, 10, &element), platform::kAXErrorSuccess);
    std::optional<platform::AXValue> value;
    EXPECT_NE(platform::AXUIElementCopyAttributeValue(*system, "AXFocusedUIElement", &value),
              platform::kAXErrorSuccess);
}

}  // namespace
