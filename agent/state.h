// Operations that report permissions and the user's state.
#pragma once

void statusOp();
void requestAccessibilityOp();
void requestScreenOp();
void cursorOp();
void idleOp();
