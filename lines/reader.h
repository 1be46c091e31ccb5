// Reading messages one a line, for both front ends: the lines of standard
// input, and one line as a JSON value.
#pragma once

#include <functional>
#include <string>

#include "envelope/envelope.h"

struct LineMends;

// Calls onLine with each line of standard input (LF included when there was
// one) until it ends; the line's memory is given back after a huge one.
void readLines(const std::function<void(std::string& line)>& onLine);

// One input line (LF or CR LF removed here) as a JSON value: discarded
// unless it is exactly one JSON text without NUL and nested at most 1000
// deep; ill-formed UTF-8 becomes U+FFFD first.
Json parseLine(std::string& line, LineMends* mends = nullptr);
