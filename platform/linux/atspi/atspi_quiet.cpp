/*
 * Maps each application name to when its quiet ends; a name is quiet only before that moment, and
 * a new timeout restarts it.
 */
#include "platform/linux/atspi/atspi_quiet.h"

namespace platform::ax {

bool QuietList::quiet(const std::string& name) const {
    auto it = until_.find(name);
    return it != until_.end() && Clock::now() < it->second;
}

void QuietList::timedOut(const std::string& name) {
    if (until_.size() > bound) until_.clear();
    until_[name] = Clock::now() + quietAfterTimeout;
}

}  // namespace platform::ax
