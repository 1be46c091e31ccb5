// Display capture.
#pragma once

#include "agent/envelope.h"

void screenshotOp(const Json& request);
