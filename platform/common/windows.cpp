// Window entries read from maps of window properties; the same on every
// backend that has such maps.
#include <climits>

#include "platform/platform.h"

namespace platform {

CGWindowInfo CGWindowInfoFromDictionary(const Json& dict) {
    CGWindowInfo info;
    if (!dict.is_object()) return info;
    auto layer = dict.find("kCGWindowLayer");
    if (layer != dict.end() && layer->is_number_integer()) info.layer = layer->get<int64_t>();
    auto bounds = dict.find("kCGWindowBounds");
    CGRect rect;
    if (bounds != dict.end() && CGRectMakeWithDictionaryRepresentation(*bounds, &rect)) info.bounds = rect;
    auto owner = dict.find("kCGWindowOwnerPID");
    if (owner != dict.end() && owner->is_number_integer()) {
        // An unsigned value above INT64_MAX reads back negative: compare as unsigned first.
        bool tooLarge = owner->is_number_unsigned() && owner->get<uint64_t>() > INT32_MAX;
        int64_t pid = tooLarge ? 0 : owner->get<int64_t>();
        if (!tooLarge && pid >= INT32_MIN && pid <= INT32_MAX) info.ownerPID = static_cast<int32_t>(pid);
    }
    return info;
}

}  // namespace platform
