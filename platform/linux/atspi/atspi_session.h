// Accessibility over the bus for one process: the connection, and what is
// remembered about the applications on it, each in an object of its own with
// its bound. Everything remembered is forgotten when the connection is made
// anew (bus names may then mean other applications).
#pragma once

#include "platform/linux/atspi/atspi_bus.h"
#include "platform/linux/atspi/atspi_focus.h"
#include "platform/linux/atspi/atspi_hints.h"
#include "platform/linux/atspi/atspi_quiet.h"
#include "platform/linux/atspi/atspi_toolkits.h"
#include "platform/linux/atspi/atspi_windows.h"

namespace platform::ax {

struct Session {
    // The process's one session. It is never destroyed: replies may come
    // for it after any lookup.
    static Session& shared();

    // Connects when there is no connection (under the budget); false while
    // there is no bus.
    bool connected();
    void forget();

    Bus bus;
    QuietList quiet;
    Applications applications;
    RecentWindows windows;
    Hints hints;
    FocusMemory focus;
};

}  // namespace platform::ax
