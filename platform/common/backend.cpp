// The connected backend.
#include "platform/platform.h"

namespace platform {

const Backend* connected = nullptr;

}  // namespace platform
