// Applications and accessibility elements.
#pragma once

#include "agent/envelope.h"
#include "platform/platform.h"

void frontmostOp();
void appAtOp(platform::CGPoint at);
void openAppOp(const Json& request);
void elementAtOp(platform::CGPoint at);
void focusedOp();
