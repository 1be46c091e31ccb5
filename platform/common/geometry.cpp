// Rectangle helpers; the same on every backend.
#include <cmath>

#include "platform/platform.h"

namespace platform {

bool CGRectMakeWithDictionaryRepresentation(const Json& dict, CGRect* rect) {
    if (!dict.is_object()) return false;
    double values[4];
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto it = dict.find(names[i]);
        // Numbers only: a boolean is not a number here.
        if (it == dict.end() || !it->is_number()) return false;
        values[i] = it->get<double>();
    }
    *rect = {values[0], values[1], values[2], values[3]};
    return true;
}

bool CGRectContainsPoint(CGRect rect, CGPoint point) {
    // A rectangle with a negative size spans the other way from its origin.
    double minX = rect.width < 0 ? rect.x + rect.width : rect.x;
    double minY = rect.height < 0 ? rect.y + rect.height : rect.y;
    double maxX = minX + std::fabs(rect.width);
    double maxY = minY + std::fabs(rect.height);
    return point.x >= minX && point.x < maxX && point.y >= minY && point.y < maxY;
}

}  // namespace platform
