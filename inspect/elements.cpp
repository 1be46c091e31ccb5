#include "inspect/inspect.h"

// Until accessibility elements land, their ops are unknown.
void elementAtOp(platform::CGPoint) { fail("unknown op"); }
void focusedOp() { fail("unknown op"); }
