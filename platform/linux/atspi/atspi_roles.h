// AT-SPI roles in the vocabulary hosts already know (AXButton, AXTextField …),
// and which roles are controls a person sees as one.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>

namespace platform::ax {

struct RoleName {
    const char* role;
    const char* subrole;  // or null
};

// The role in the Accessibility vocabulary; anything unknown is AXUnknown.
RoleName roleName(AtspiRole role);

// Controls a person sees as one: what toolkits put inside them (a button's
// label, a text view's viewport) is not what is under the point.
bool control(uint32_t role);

}  // namespace platform::ax
