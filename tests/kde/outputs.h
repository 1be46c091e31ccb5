// KWin's outputs each at a scale of their own, through the output management
// protocol (what KDE's display settings speak): kwin_wayland --scale sets
// one scale for every virtual output.
#pragma once

#include <string>
#include <vector>

#include "support/kwin.h"

namespace kde_outputs {

// Sets output i (in KWin's order of names) to scales[i], placed side by side
// from 0,0 in the layout, and waits until KWin has applied it; empty, or why
// not.
std::string scaleOutputs(const testing_support::KWin& kwin, const std::vector<double>& scales);

}  // namespace kde_outputs
