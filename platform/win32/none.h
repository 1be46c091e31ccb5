// No desktop on Windows: what deskhand.exe answers when no desktop backend
// is built in or can reach the desktop.
#pragma once

#include "platform/backends.h"

namespace win32 {

// "none": always available, chosen last.
const platform::BackendChoice& noDesktopChoice();

}  // namespace win32
