// Calls issued at once and collected together: one round trip to the
// applications however many calls it carries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_quiet.h"

namespace platform::ax {

class Batch {
public:
    // Calls to applications on the quiet list are not made: they fail at once.
    Batch(Bus& bus, QuietList& quiet) : bus_(bus), quiet_(quiet) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Issues the call now (parameters are sunk); its index.
    size_t add(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType);
    // Waits until every call answered or the budget ran out; true when every
    // call answered (well or with an error).
    bool run();
    // The reply of a call, or null when it failed.
    GVariant* reply(size_t index) const { return slots_[index]->reply; }
    bool unknownMethod(size_t index) const { return slots_[index]->unknownMethod; }
    size_t size() const { return slots_.size(); }

private:
    Bus& bus_;
    QuietList& quiet_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace platform::ax
