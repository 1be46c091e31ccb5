// The reply line: a reply with its request's id around it, as JSON text.
#pragma once

#include <string>

#include "envelope/envelope.h"

// The reply line of one request's reply: id, ok, then a success's result
// members (one named id or ok takes that member's place) or a failure's
// error, and LF. A non-empty idText is written as the id's value (the id as
// sent, for a value the reader could only take altered) unless the result
// brings an id of its own. False, and no line, when the reply can't be
// encoded (a non-finite number anywhere in it).
bool encodeReply(const Reply& reply, const Json& id, const std::string& idText, std::string& line);

// Writes the reply line to out, or nothing when it can't be encoded; ends
// the process when out is gone: a host that closed our output has no use for
// anything we still do.
void writeReply(int out, const Reply& reply, const Json& id, const std::string& idText = {});
