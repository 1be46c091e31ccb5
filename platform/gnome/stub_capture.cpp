// Placeholder for the ScreenCast screen source until it is built: the
// content and every capture fail, saying so.
#include "platform/gnome/gnome.h"

namespace platform::gnome {

namespace {

platform::NSError missing() {
    return {"gnome", 1, "Screen capture is not built into the GNOME backend yet."};
}

}  // namespace

const lnx::ScreenSource screenCast{
    .granted = [] { return false; },
    .content = [](const lnx::WindowSystem&) { return platform::ShareableContentResult{std::nullopt, missing()}; },
    .capture = [](const lnx::WindowSystem&, const platform::SCContentFilter&, const platform::SCStreamConfiguration&) {
        return platform::CaptureResult{nullptr, missing()};
    },
};

}  // namespace platform::gnome
