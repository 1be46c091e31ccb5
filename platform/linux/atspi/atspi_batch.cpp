/*
 * Issues D-Bus calls immediately, each with a shared Slot that the reply callback fills in, and
 * run waits for all slots together until the lookup's budget ends. A call that cannot be made
 * still gets a slot, marked done with no reply, so indexes stay aligned and reply gives null.
 */
#include "platform/linux/atspi/atspi_batch.h"

#include <algorithm>

namespace platform::ax {

size_t Batch::add(const std::string& name, const std::string& path, const char* interface, const char* method,
                  GVariant* parameters, const char* replyType) {
    auto slot = std::make_shared<Slot>();
    slot->destination = name;
    slot->method = method;
    slot->issued = Clock::now();
    slot->quiet = &quiet_;
    slots_.push_back(slot);
    auto left = bus_.left();
    if (!bus_.connection() || left.count() <= 0 || quiet_.quiet(name)) {
        // Sinking and dropping the floating reference frees parameters that no call will consume.
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        slot->done = true;
        return slots_.size() - 1;
    }
    bus_.call(slot, path.c_str(), interface, method, parameters, replyType, std::min(callTimeout, left));
    return slots_.size() - 1;
}

bool Batch::run() {
    using std::chrono::milliseconds;
    // GDBus ends each call at its own timeout, which the budget bounds; the
    // margin only covers a late timer.
    auto deadline = Clock::now() + std::max(bus_.left(), milliseconds(0)) + milliseconds(50);
    // Only while tracing, the calls this wait covers are recorded before waiting.
    std::vector<std::shared_ptr<Slot>> issued;
    if (bus_.tracing())
        for (const auto& slot : slots_)
            if (!slot->done) issued.push_back(slot);
    bool all = bus_.waitUntil(deadline, [&] {
        return std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->done; });
    });
    // Each destination still unanswered at the deadline is reported to the quiet list.
    if (!all)
        for (const auto& slot : slots_)
            if (!slot->done) quiet_.timedOut(slot->destination);
    if (!issued.empty()) bus_.traceWait(issued);
    return all && !bus_.spent();
}

}  // namespace platform::ax
