// Bounds on the walks through an application's tree: an application with a
// huge or cyclic tree costs a bounded number of calls.
#pragma once

#include <cstddef>

namespace platform::ax {

constexpr int maxDepth = 64;
constexpr size_t maxWalk = 600;             // objects looked at to find the focus or an open menu
constexpr size_t maxChildren = 256;         // children compared by their extents
constexpr size_t maxHitTestedChildren = 8;  // children without extents hit-tested alongside
constexpr size_t maxComparedAhead = 32;     // children whose extents a later lookup asks ahead
constexpr size_t maxForeseen = 24;          // steps of a remembered way asked ahead

}  // namespace platform::ax
