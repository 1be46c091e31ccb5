// The JSON-lines front end: one request object a line on standard input,
// one reply line for each on the descriptor it writes to.
#pragma once

#include <string>

#include "agent/agent.h"

// Handles one request object and writes its reply line to out. A non-empty
// idText is the id as sent, echoed in place of the parsed id.
void answer(Agent& agent, int out, const Json& request, const std::string& idText = {});

// Handles one input line: parses it and answers an object; drops anything
// else without a reply.
void handleLine(Agent& agent, int out, std::string& line);

// Start-up, then the request loop on its own thread until standard input
// ends; never returns.
[[noreturn]] void linesMain();
