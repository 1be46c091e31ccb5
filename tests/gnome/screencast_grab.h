// GNOME's own picture of a monitor, independent of the agent: a ScreenCast
// session of its own on a bus connection of its own, its stream read once by
// gst-launch's pipewiresrc. The reference screenshots are checked against,
// and the one-shot grab the benchmark compares with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gnome/gnome.h"

namespace gnome_witness {

// Pixels as R, G, B bytes, tightly packed.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// One frame of the connector's monitor (pointer embedded) at its pixel size,
// or an empty image with the reason in why.
Rgb screenCastGrab(const std::string& connector, int width, int height, std::string* why = nullptr);

// A ScreenCast session recording every monitor (pointer embedded), held on a
// bus connection of its own until the object goes: the streams the agent's
// own session gives, made without it.
class MonitorSession {
public:
    MonitorSession();
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    // One stream per logical monitor in DisplayConfig's order, each with its
    // node; empty when the session could not be made (the reason in why()).
    const std::vector<platform::gnome::Stream>& streams() const { return streams_; }
    const std::string& why() const { return why_; }

private:
    GDBusConnection* bus_ = nullptr;
    GMainContext* main_ = nullptr;
    std::string session_;
    std::vector<platform::gnome::Stream> streams_;
    std::string why_;
};

}  // namespace gnome_witness
