// Operations that report permissions and the user's state.
#pragma once

#include "envelope/envelope.h"

Reply statusOp();
Reply requestAccessibilityOp();
Reply requestScreenOp();
Reply cursorOp();
Reply idleOp();
