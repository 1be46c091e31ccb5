// Resident PipeWire consumers of a compositor's screen cast streams.
//
// Compositors (mutter, KWin) send an output's frame only when something on
// it changed, so a stream started per screenshot would wait for the next
// change (or a full start: hundreds of milliseconds). Instead each output's
// stream is started on its first capture and kept: its latest complete frame
// is held, and a capture reads it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lnx {

// A rectangle of a frame, in its pixels.
struct FrameRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pointer as the producer describes it beside the frames (its cursor
// metadata): premultiplied ARGB, one 32-bit value a pixel, its top-left
// corner in the frame's pixels.
struct FramePointer {
    std::vector<uint32_t> argb;
    int width = 0, height = 0, x = 0, y = 0;
};

// The pointer as a stream's cursor metadata tells it, buffer by buffer:
// producers send the image only when it changes, and the place with every
// buffer (or alone, in a buffer without pixels).
class PointerTrack {
public:
    // Takes one buffer's cursor metadata: a spa_meta_cursor and what follows
    // it, `size` bytes in all. True when the pointer moved, changed or went.
    bool note(const void* meta, size_t size);
    // The pointer, its corner less the crop's (x, y: the crop's corner in
    // the buffer); null while hidden, off the output or unreadable.
    const FramePointer* current(int cropX, int cropY);

private:
    bool shown_ = false;
    int x_ = 0, y_ = 0, hotX_ = 0, hotY_ = 0;  // the hotspot's place; the hotspot in the image
    FramePointer pointer_;
};

// The latest complete frame of a stream, valid while the callback given to
// PipeWire::withFrame runs.
struct Frame {
    const uint8_t* pixels = nullptr;  // the top-left pixel of the visible area
    int width = 0, height = 0;
    size_t stride = 0;       // bytes from one row to the next
    bool redFirst = false;   // R, G, B, X in memory; otherwise B, G, R, X
    uint64_t sequence = 0;   // counts the frames held so far, 1 for the first
    // The parts that changed since the frame before, when the producer says
    // (none: unknown, take the whole frame as changed).
    std::optional<std::vector<FrameRect>> damage;
    // The pointer over the frame, when the producer sends it as metadata and
    // it lies on this output; none otherwise.
    const FramePointer* pointer = nullptr;
};

// FrameError's code when a new stream sent no frame before its deadline.
constexpr int64_t kNoFrameYet = 4;

// Why a frame could not be had.
struct FrameError {
    int64_t code = 0;
    std::string description;
};

// One PipeWire connection with one stream per screen cast node; the PipeWire
// thread loop receives the frames. Held by the desktop connection's context.
class PipeWire {
public:
    PipeWire();
    ~PipeWire();
    PipeWire(const PipeWire&) = delete;
    PipeWire& operator=(const PipeWire&) = delete;

    // Runs use on the node's latest frame, starting the node's stream first
    // when it has none; a new stream waits up to firstFrame for its first
    // frame. The frame stays the stream's while use runs (frames arriving
    // meanwhile wait), so use should be brief: a copy or a scale.
    std::optional<FrameError> withFrame(uint32_t node, std::chrono::milliseconds firstFrame,
                                        const std::function<void(const Frame&)>& use);

    // Waits until the node's running stream got a frame or a pointer
    // update after `after`, or until `until`; false at the deadline, or when
    // the node has no running stream. For a capture right after the agent's
    // own input: the frame showing its effect is on its way.
    bool waitForFrameAfter(uint32_t node, std::chrono::steady_clock::time_point after,
                           std::chrono::steady_clock::time_point until);

    // Stops the streams of nodes not in the list (monitors gone, a session
    // restarted with new nodes).
    void keepOnly(const std::vector<uint32_t>& nodes);

    // The nodes with a running stream.
    std::vector<uint32_t> nodes() const;

    struct Connection;

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace lnx
