// The idle source: how long the user has left the desktop alone.
#pragma once

namespace lnx {

struct IdleSource {
    // Seconds since the user's own last input; the agent's own input is
    // left out where the desktop can tell it apart.
    double (*secondsSinceUserInput)();
};

}  // namespace lnx
