// Applications and accessibility elements.
#pragma once

#include <optional>
#include <string>

#include "envelope/envelope.h"
#include "platform/platform.h"

// The record of a running application: pid, then name, bundleId and path when
// the system knows them; absent when no application is given.
std::optional<Json> appInfo(const std::optional<platform::NSRunningApplication>& application);
// The application that owns the frontmost ordinary window containing the point;
// unsupported where the desktop can't tell, with why when it says.
std::optional<Json> appAt(platform::CGPoint point, bool* unsupported = nullptr, std::string* why = nullptr);
// The path of an application of that name in the application folders.
std::optional<std::string> findApp(const std::string& name);
// The path of the first installed application that shows that name, ignoring case.
std::optional<std::string> findAppByDisplayName(const std::string& name);

// An attribute's text, cut to 200 characters; absent unless it reads as a string.
std::optional<std::string> axString(const platform::AXUIElement& element, const std::string& attribute);
// The element record: the five descriptive texts that read as strings, and secure.
Json describe(const platform::AXUIElement& element);
std::optional<Json> elementAt(platform::CGPoint point);
std::optional<Json> focused();

Reply frontmostOp();
Reply appAtOp(platform::CGPoint at);
Reply openAppOp(const Json& request);
Reply elementAtOp(platform::CGPoint at);
Reply focusedOp();
