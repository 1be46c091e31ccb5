/*
 * Defines the protocol version that ping reports and builds an Agent from startInput.
 */
#include "agent/agent.h"

const std::string VERSION = "1";

Agent startAgent() { return {startInput()}; }
