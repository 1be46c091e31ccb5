// The characters of typed text, as every device types them.
#include "platform/common/input.h"

namespace synth {

bool hasKey(uint32_t c) {
    bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    return !control || c == '\n' || c == '\t' || c == '\b' || c == 0x1b;
}

std::vector<uint32_t> typedCharacters(std::u16string_view units) {
    std::vector<uint32_t> result;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\r') c = '\n';
        if (hasKey(c)) result.push_back(c);
    }
    return result;
}

}  // namespace synth
