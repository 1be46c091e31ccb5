// An element's record (role, states, name, description, label), read once,
// when the element is found, and all or nothing: a record any part of which
// can't be read is none.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/linux/atspi/atspi_answers.h"
#include "platform/linux/atspi/atspi_batch.h"
#include "platform/linux/atspi/atspi_bus.h"

namespace platform::ax {

struct Session;

// What an element says about itself.
struct Record {
    std::string role;
    std::optional<std::string> subrole;
    std::string title;
    std::string description;
    std::optional<std::string> label;
};

// An element found, with its record.
struct Found {
    Object object;
    Record record;
};

// The calls that read an object's record, issued in a batch that may carry
// others.
struct RecordCalls {
    size_t role, state, name, description, relations;
};
RecordCalls askRecord(Batch& batch, const Object& o);

// The record from the replies of its calls; none when any part can't be read
// or the budget ran out.
std::optional<Record> takeRecord(Session& s, const Batch& batch, const RecordCalls& calls, const Object& o);
// The record from a lookup's answers, asking what they lack.
std::optional<Record> takeRecord(Session& s, Answers& answers, const Object& o);
// The record, asked now.
std::optional<Record> readRecord(Session& s, const Object& o);
std::optional<Found> withRecord(Session& s, const Object& o);

}  // namespace platform::ax
