// No desktop: what the agent answers when no backend's desktop can be
// reached at start-up.
#pragma once

#include "platform/backends.h"

namespace lnx {

// "none": always available, chosen last.
const platform::BackendChoice& noDesktopChoice();

}  // namespace lnx
