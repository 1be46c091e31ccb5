// The accessibility element of an executable whose only backend is "none":
// none is ever made. A desktop backend brings its own.
#include "platform/platform.h"

namespace platform {

struct AXUIElement {};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

}  // namespace platform
