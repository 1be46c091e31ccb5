// Pointer and keyboard operations. Each op reads its own members, posts its
// events and answers with ok or fail; the dispatcher has passed the gate.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "agent/envelope.h"
#include "platform/platform.h"

void moveOp(const Json& request, platform::CGPoint at);
void clickOp(const Json& request, platform::CGPoint at);
void dragOp(const Json& request, platform::CGPoint at);
void scrollOp(const Json& request, platform::CGPoint at);
void typeOp(const Json& request);
void keyOp(const Json& request);

// The key table: key name → virtual key code.
std::unordered_map<std::string, uint16_t> keycodeTable();
