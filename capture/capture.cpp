#include "capture/capture.h"

// Until capture lands, its op is unknown.
void screenshotOp(const Json&) { fail("unknown op"); }
