// The window list on X11: top-level windows in stacking order, their frames,
// owners and layers.
#include "platform/x11/x11.h"

namespace x11 {

std::vector<TopLevel> topLevels(Display*) { return {}; }

}  // namespace x11
