// The operations every Linux backend takes as they are: accessibility over
// the bus (atspi/), applications by desktop entry (launch.cpp), files and
// folders (files.cpp). A backend puts them in its table.
#pragma once

#include "platform/platform.h"

namespace platform::linux_ops {

AXUIElementRef AXUIElementCreateSystemWide();
AXError AXUIElementCopyElementAtPosition(const AXUIElement& application, float x, float y, AXUIElementRef* element);
AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value);
std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& id);
OpenApplicationResult openApplicationAtURL(const std::string& path);
bool fileExistsAtPath(const std::string& path);
std::string NSHomeDirectory();
std::vector<std::string> applicationFolders();
std::string applicationSuffix();
std::vector<InstalledApplication> installedApplications();

}  // namespace platform::linux_ops
