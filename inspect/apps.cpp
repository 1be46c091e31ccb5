#include "inspect/inspect.h"

// Until applications land, their ops are unknown.
void frontmostOp() { fail("unknown op"); }
void appAtOp(platform::CGPoint) { fail("unknown op"); }
void openAppOp(const Json&) { fail("unknown op"); }
