#include "platform/linux/atspi/atspi_session.h"

namespace platform::ax {

Session& Session::shared() {
    static Session* session = new Session();  // lives as long as the process: callbacks may still refer to it
    return *session;
}

bool Session::connected() {
    switch (bus.connect()) {
    case Bus::Link::none: return false;
    case Bus::Link::kept: return true;
    case Bus::Link::made: break;
    }
    forget();
    focus.follow(bus, quiet);
    return true;
}

void Session::forget() {
    quiet.forget();
    applications.forget();
    windows.forget();
    hints.forget();
    focus.forget();
}

}  // namespace platform::ax
