/*
 * Each op builds an "unknown op" failure and returns nothing, and keycodeTable gives an empty map.
 */
#include "input/input.h"

// Until input synthesis lands, its ops are unknown.
void moveOp(const Json&, platform::CGPoint) { fail("unknown op"); }
void clickOp(const Json&, platform::CGPoint) { fail("unknown op"); }
void dragOp(const Json&, platform::CGPoint) { fail("unknown op"); }
void scrollOp(const Json&, platform::CGPoint) { fail("unknown op"); }
void typeOp(const Json&) { fail("unknown op"); }
void keyOp(const Json&) { fail("unknown op"); }
// No key name maps to a code here.
std::unordered_map<std::string, uint16_t> keycodeTable() { return {}; }
