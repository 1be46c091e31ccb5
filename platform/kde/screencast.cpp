// The screen source of KWin: a resident zkde_screencast stream per output,
// read through PipeWire, with ScreenShot2 behind it.
//
// An output's stream is asked for on its first capture (stream_output) and
// kept; KWin sends a frame whenever the output changed, the PipeWire reader
// holds the latest, and a capture scales it into the kept frame, only the
// rows KWin reports damaged. The pointer comes as metadata beside the frames
// (its image and place, from KWin) and is drawn over the kept frame.
//
// WORKAROUND: with the pointer embedded KWin 5.27 crashes once the pointer
// leaves the streamed output; as metadata it doesn't. A stream KWin closes or that stops is dropped and
// asked for afresh on the next capture; a new connection (KWin restarted)
// starts with none.
//
// ScreenShot2 takes the capture when KWin doesn't grant zkde_screencast,
// when a stream can't be had (no PipeWire), and for images without the
// pointer. After a failure the screencast is tried again only after
// retryAfter, so each capture doesn't pay for the failure; a stream that
// never sends a frame gives it up for the connection's life.
//
// NOTE: KWin 5.27's virtual and nested (X11) outputs never send a stream a
// frame (it streams, its buffers are made, none is filled): there the first
// capture waits firstFrameDeadline, then ScreenShot2 takes over.
//
// NOTE: an output's stream can't leave windows out. A capture that would
// have to answers unsupported, never an image with the window in it.
#include <algorithm>
#include <chrono>
#include <cstring>

#include <wayland-client.h>

#include "zkde-screencast-unstable-v1-client-protocol.h"

#include "platform/common/frame_cache.h"
#include "platform/common/image.h"
#include "platform/kde/kde.h"
#include "platform/linux/pipewire_stream.h"

namespace platform::kde {

namespace {

using Clock = std::chrono::steady_clock;

// KWin announces a stream's node in tens of milliseconds and repaints the
// output for its first frame at once; these long means it won't.
constexpr std::chrono::milliseconds nodeDeadline{5000};
constexpr std::chrono::milliseconds firstFrameDeadline{2000};
// How long ScreenShot2 stands in after the screencast failed.
constexpr std::chrono::seconds retryAfter{30};
// A capture this soon after the agent's own input waits, this long at most,
// for the frame that shows it (none comes when the input changed nothing).
constexpr std::chrono::milliseconds settleWindow{500};
constexpr std::chrono::milliseconds settleDeadline{150};

NSError error(int64_t code, std::string description) { return NSError{"kde", code, std::move(description)}; }

}  // namespace

// One output's stream as KWin tells of it.
struct OutputStream {
    uint32_t output = 0;  // the output's registry name
    zkde_screencast_stream_unstable_v1* proxy = nullptr;
    uint32_t node = 0;    // the PipeWire node; 0 until created
    bool ended = false;   // closed or failed: KWin sends no more
    std::string failure;

    OutputStream() = default;
    ~OutputStream() {
        if (proxy) zkde_screencast_stream_unstable_v1_close(proxy);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
};

// What the screencast keeps with a connection: the manager, the outputs'
// streams, their PipeWire reader and the kept frame.
class Screencast {
public:
    explicit Screencast(zkde_screencast_unstable_v1* manager) : manager(manager) {}
    ~Screencast() {
        streams.clear();
        if (manager) zkde_screencast_unstable_v1_destroy(manager);
    }
    Screencast(const Screencast&) = delete;
    Screencast& operator=(const Screencast&) = delete;

    zkde_screencast_unstable_v1* manager;
    std::vector<std::unique_ptr<OutputStream>> streams;
    lnx::PipeWire pipewire;
    FrameCache frames;
    std::vector<uint8_t> swapped;  // a frame with red first, as B G R X
    std::optional<Clock::time_point> failedAt;
    bool givenUp = false;  // a stream never sent a frame
    std::string failure;
};

void ScreencastEnd::operator()(Screencast* screencast) const { delete screencast; }

namespace {

OutputStream* streamOf(void* data) { return static_cast<OutputStream*>(data); }

void onClosed(void* data, zkde_screencast_stream_unstable_v1*) {
    streamOf(data)->ended = true;
    if (streamOf(data)->failure.empty()) streamOf(data)->failure = "KWin closed the stream";
}
void onCreated(void* data, zkde_screencast_stream_unstable_v1*, uint32_t node) { streamOf(data)->node = node; }
void onFailed(void* data, zkde_screencast_stream_unstable_v1*, const char* message) {
    streamOf(data)->ended = true;
    streamOf(data)->failure = message && *message ? message : "KWin could not start the stream";
}
const zkde_screencast_stream_unstable_v1_listener streamListener = {onClosed, onCreated, onFailed};

// The connection's screencast, made on first use; null when KWin doesn't
// grant it.
Screencast* screencastOf(Connection& k) {
    if (!k.screencast) {
        if (!k.context.offered(zkde_screencast_unstable_v1_interface.name)) return nullptr;
        auto* manager = static_cast<zkde_screencast_unstable_v1*>(k.context.bind(&zkde_screencast_unstable_v1_interface, 1));
        if (!manager) return nullptr;
        k.screencast.reset(new Screencast(manager));
    }
    return k.screencast.get();
}

// The output's running stream, asked for when it has none; null with
// s.failure set when KWin can't give one.
OutputStream* streamFor(Connection& k, Screencast& s, const wayland::Output& output) {
    for (auto& stream : s.streams)
        if (stream->output == output.globalName) return stream.get();
    auto stream = std::make_unique<OutputStream>();
    stream->output = output.globalName;
    stream->proxy = zkde_screencast_unstable_v1_stream_output(s.manager, output.output,
                                                              ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_METADATA);
    zkde_screencast_stream_unstable_v1_add_listener(stream->proxy, &streamListener, stream.get());
    OutputStream& made = *stream;
    if (!k.context.dispatchUntil([&] { return made.node != 0 || made.ended; }, nodeDeadline)) {
        s.failure = k.context.broken() ? "the connection to KWin was lost" : "KWin announced no stream in time";
        return nullptr;
    }
    if (made.ended) {
        s.failure = made.failure;
        return nullptr;
    }
    s.streams.push_back(std::move(stream));
    // The new stream's damage is since its own first frame, not the kept one.
    s.frames.forget();
    return &made;
}

// Swaps the first and third byte of every pixel into `into`: R G B X to B G R X.
const uint8_t* redBlueSwapped(const lnx::Frame& f, std::vector<uint8_t>& into) {
    size_t row = size_t(f.width) * 4;
    into.resize(row * size_t(f.height));
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* p = f.pixels + size_t(y) * f.stride;
        uint8_t* q = into.data() + size_t(y) * row;
        for (int x = 0; x < f.width; ++x, p += 4, q += 4) {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    return into.data();
}

// The source rows the frame's damage covers, or none when it has none to
// tell (take the whole frame).
std::optional<std::vector<RowSpan>> damagedRows(const lnx::Frame& f) {
    if (!f.damage) return std::nullopt;
    std::vector<RowSpan> rows;
    for (const lnx::FrameRect& r : *f.damage)
        if (r.width > 0 && r.height > 0) rows.push_back({r.y, r.y + r.height});
    return mergeSpans(std::move(rows), f.height);
}

// Drops the streams that ended, and their PipeWire streams.
void keepRunning(Screencast& s) {
    std::erase_if(s.streams, [](const auto& stream) { return stream->ended; });
    std::vector<uint32_t> nodes;
    for (const auto& stream : s.streams) nodes.push_back(stream->node);
    s.pipewire.keepOnly(nodes);
}

enum class Outcome { image, tooSmall, failed };

// One capture from the output's stream into the kept frame.
Outcome captureStream(Connection& k, Screencast& s, const wayland::Output& output, const SCStreamConfiguration& config,
                      CaptureResult& result) {
    // Ended streams go first with their PipeWire streams: KWin gives a new
    // stream the node id of one it closed.
    keepRunning(s);
    OutputStream* stream = streamFor(k, s, output);
    if (!stream) return Outcome::failed;
    // KWin redraws after it handled the input (the roundtrip tells when): the
    // next frame shows it. The held one may be older.
    Clock::time_point posted{std::chrono::nanoseconds(k.context.lastPosted.load())};
    if (Clock::now() - posted < settleWindow && k.context.roundtrip()) {
        auto handled = Clock::now();
        s.pipewire.waitForFrameAfter(stream->node, handled, handled + settleDeadline);
    }

    const int width = int(config.width), height = int(config.height);
    Outcome outcome = Outcome::image;
    auto failure = s.pipewire.withFrame(stream->node, firstFrameDeadline, [&](const lnx::Frame& f) {
        if (f.width < width || f.height < height) {
            outcome = Outcome::tooSmall;
            return;
        }
        const FrameCache::Key key{output.globalName, f.width, f.height, width, height};
        const uint8_t* pixels = f.pixels;
        size_t stride = f.stride;
        if (f.redFirst) {
            pixels = redBlueSwapped(f, s.swapped);
            stride = size_t(f.width) * 4;
        }
        auto damaged = damagedRows(f);
        if (s.frames.begin(key) && damaged)
            s.frames.update(pixels, stride, *damaged);
        else
            s.frames.updateAll(pixels, stride);
        // KWin's pointer image where KWin says it is.
        std::optional<PointerImage> pointer;
        if (f.pointer) pointer = PointerImage{f.pointer->argb, f.pointer->width, f.pointer->height, f.pointer->x, f.pointer->y};
        s.frames.drawPointer(pixels, stride, pointer);
    });
    if (failure) {
        // The damage since went with the frame: start the kept frame over.
        s.frames.forget();
        s.failure = failure->description;
        s.givenUp = failure->code == lnx::kNoFrameYet;
        stream->ended = true;
        return Outcome::failed;
    }
    if (outcome == Outcome::tooSmall) {
        s.frames.forget();
        return outcome;
    }
    CGImageRef image(new CGImage);
    image->width = width;
    image->height = height;
    image->stride = s.frames.stride();
    image->pixels = s.frames.frame();
    image->encode = [&frames = s.frames](double quality) { return frames.encode(quality); };
    result = {std::move(image), std::nullopt};
    return Outcome::image;
}

std::optional<wayland::Output> outputOf(wayland::Context& c, uint32_t displayID) {
    for (const wayland::Output& o : c.outputs())
        if (o.globalName == displayID && o.placed) return o;
    return std::nullopt;
}

CaptureResult capture(const lnx::WindowSystem& windows, const SCContentFilter& filter,
                      const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Connection* k = connection();
    if (!k) return {nullptr, error(1, "KWin could not be reached.")};
    Screencast* s = config.showsCursor ? screencastOf(*k) : nullptr;
    if (!s || s->givenUp || (s->failedAt && Clock::now() - *s->failedAt < retryAfter))
        return screenshot2.capture(windows, filter, config);

    auto output = outputOf(k->context, filter.display.displayID);
    if (!output || output->width != filter.display.width || output->height != filter.display.height)
        return {nullptr, error(8, "The display is gone.")};
    if (config.width > output->width || config.height > output->height)
        return {nullptr, error(3, "The image can't be larger than the display.")};
    if (lnx::cannotLeaveOut(screen, windows, filter)) return {nullptr, std::nullopt, true};

    // A stream that ended since (KWin closed it, PipeWire lost it) is asked
    // for once more before ScreenShot2 stands in.
    CaptureResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (captureStream(*k, *s, *output, config, result)) {
        case Outcome::image: s->failedAt.reset(); return result;
        case Outcome::tooSmall: return {nullptr, error(3, "The image can't be larger than the display's frame.")};
        case Outcome::failed: break;
        }
        if (s->givenUp) break;
        if (k->context.broken()) {
            wayland::disconnect();
            return {nullptr, error(10, "The connection to KWin was lost.")};
        }
    }
    s->failedAt = Clock::now();
    keepRunning(*s);
    return screenshot2.capture(windows, filter, config);
}

}  // namespace

const lnx::ScreenSource screen{
    .granted = CGPreflightScreenCaptureAccess,
    .content = screenshot2.content,
    .capture = capture,
    .leavesApplicationsOut = false,
};

}  // namespace platform::kde
