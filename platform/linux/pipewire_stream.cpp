// Resident PipeWire consumers: one thread loop and core per connection, one
// stream per screen cast node, each holding its latest complete buffer.
//
// Only shared memory is offered (MemFd, MemPtr): a DmaBuf would need a GPU
// to read back, and mutter and KWin fall back to memfd buffers when the
// consumer offers no modifiers. The held buffer goes back to the producer
// when a newer one replaces it, so no frame is copied until a capture asks
// for it.
#include "platform/linux/pipewire_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

namespace lnx {

namespace {

// Damage lists longer than this are taken as the whole frame.
constexpr size_t kMaxDamage = 64;
// The largest pointer bitmap taken from cursor metadata.
constexpr int kMaxPointerSide = 1024;

constexpr int pointerMetaSize(int width, int height) {
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}

FrameError error(int64_t code, std::string description) { return {code, std::move(description)}; }

// True for the formats held frames may have: 32 bits a pixel, X or A last.
bool readable(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBx ||
           format == SPA_VIDEO_FORMAT_RGBA;
}

}  // namespace

struct Stream;

struct PipeWire::Connection {
    Connection();
    ~Connection();

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    bool broken = false;  // the core is gone: the daemon stopped, or never answered
    std::string brokenWhy;
    std::map<uint32_t, std::unique_ptr<Stream>> streams;
};

// One node's stream. Everything in it is touched with the loop locked.
struct Stream {
    Stream(PipeWire::Connection& owner, uint32_t node);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    PipeWire::Connection& owner;
    uint32_t node;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_video_info_raw format{};
    bool formatKnown = false;
    pw_buffer* held = nullptr;  // the latest complete frame, kept from the producer until a newer one comes
    uint64_t sequence = 0;
    std::chrono::steady_clock::time_point updated{};  // when the held frame or the pointer last changed
    PointerTrack pointer;  // from cursor metadata
    bool failed = false;
    std::string failure;
    // Damage since the last frame a caller saw; none once a frame came without.
    std::optional<std::vector<FrameRect>> damage = std::vector<FrameRect>{};

    void adopt(pw_buffer* buffer);
    bool complete(pw_buffer* buffer) const;
    void noteDamage(pw_buffer* buffer);
    bool notePointer(pw_buffer* buffer) {
        spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor);
        return meta && pointer.note(meta->data, meta->size);
    }
};

namespace {

void onCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
    auto* c = static_cast<PipeWire::Connection*>(data);
    if (id == PW_ID_CORE) {
        c->broken = true;
        c->brokenWhy = message ? message : spa_strerror(res);
        pw_thread_loop_signal(c->loop, false);
    }
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* message) {
    auto* s = static_cast<Stream*>(data);
    // Leaving streaming means the producer went (its session stopped, the
    // compositor restarted): node ids are reused, so a later stream on the
    // same id must start afresh rather than keep this one's last frame.
    if (state == PW_STREAM_STATE_ERROR || (old == PW_STREAM_STATE_STREAMING && state != PW_STREAM_STATE_STREAMING) ||
        (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)) {
        s->failed = true;
        s->failure = message && *message ? message : "the stream ended";
        pw_thread_loop_signal(s->owner.loop, false);
    }
}

// Once the format is fixed: shared-memory buffers with the metadata we read.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Stream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    // The held frame has the old size; new buffers follow.
    if (s->held) {
        pw_stream_queue_buffer(s->stream, s->held);
        s->held = nullptr;
    }
    spa_video_info_raw format{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &format) < 0 ||
        !readable(format.format)) {
        s->formatKnown = false;
        return;
    }
    s->format = format;
    s->formatKnown = true;

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[5];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * 16), int(sizeof(spa_meta_region)),
                                 int(sizeof(spa_meta_region) * kMaxDamage))));
    params[4] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(pointerMetaSize(64, 64), pointerMetaSize(1, 1),
                                 pointerMetaSize(kMaxPointerSide, kMaxPointerSide))));
    pw_stream_update_params(s->stream, params, 5);
}

// Keeps the newest complete buffer, giving every other back at once.
void onProcess(void* data) {
    auto* s = static_cast<Stream*>(data);
    pw_buffer* newest = nullptr;
    bool pointerMoved = false;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
        // Pointer updates come in buffers without pixels too.
        pointerMoved |= s->notePointer(b);
        if (!s->complete(b)) {
            pw_stream_queue_buffer(s->stream, b);
            continue;
        }
        s->noteDamage(b);
        if (newest) pw_stream_queue_buffer(s->stream, newest);
        newest = b;
    }
    if (newest) {
        s->adopt(newest);
    } else if (pointerMoved) {
        s->updated = std::chrono::steady_clock::now();
        pw_thread_loop_signal(s->owner.loop, false);
    }
}

// Buffers go when the format changes: never keep one that is gone.
void onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* s = static_cast<Stream*>(data);
    if (s->held == buffer) s->held = nullptr;
}

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.remove_buffer = onRemoveBuffer;
    events.process = onProcess;
    return events;
}();

}  // namespace

Stream::Stream(PipeWire::Connection& owner, uint32_t node) : owner(owner), node(node) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    stream = pw_stream_new(owner.core, "deskhand-screen", props);
    if (!stream) {
        failed = true;
        failure = std::strerror(errno);
        return;
    }
    pw_stream_add_listener(stream, &listener, &streamEvents, this);

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384);
    spa_fraction rate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
    int res = pw_stream_connect(stream, PW_DIRECTION_INPUT, node,
                                pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (res < 0) {
        failed = true;
        failure = spa_strerror(res);
    }
}

Stream::~Stream() {
    if (!stream) return;
    if (held) pw_stream_queue_buffer(stream, held);
    spa_hook_remove(&listener);
    pw_stream_destroy(stream);
}

// A buffer with pixels in it: producers also send empty or corrupted ones.
bool Stream::complete(pw_buffer* buffer) const {
    if (!formatKnown || buffer->buffer->n_datas < 1) return false;
    const spa_data& d = buffer->buffer->datas[0];
    if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return false;
    int stride = d.chunk->stride > 0 ? d.chunk->stride : int(format.size.width) * 4;
    return uint64_t(stride) * format.size.height <= uint64_t(d.chunk->size) + d.chunk->offset &&
           uint64_t(d.chunk->offset) + d.chunk->size <= d.maxsize && stride >= int(format.size.width) * 4;
}

void Stream::noteDamage(pw_buffer* buffer) {
    if (!damage) return;
    spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
    if (!meta) {
        damage.reset();
        return;
    }
    spa_meta_region* region;
    spa_meta_for_each(region, meta) {
        if (!spa_meta_region_is_valid(region)) break;
        if (damage->size() == kMaxDamage) {
            damage.reset();
            return;
        }
        damage->push_back({region->region.position.x, region->region.position.y, int(region->region.size.width),
                           int(region->region.size.height)});
    }
}

bool PointerTrack::note(const void* data, size_t size) {
    if (!data || size < sizeof(spa_meta_cursor)) return false;
    auto* cursor = static_cast<const spa_meta_cursor*>(data);
    if (!spa_meta_cursor_is_valid(cursor)) {
        bool was = shown_;
        shown_ = false;
        return was;
    }
    bool changed = !shown_ || cursor->position.x != x_ || cursor->position.y != y_;
    shown_ = true;
    x_ = cursor->position.x;
    y_ = cursor->position.y;
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor) || uint64_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > size)
        return changed;  // the image as before
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, const spa_meta_bitmap);
    uint32_t format = bitmap->format;
    int w = int(bitmap->size.width), h = int(bitmap->size.height);
    bool redFirst = format == SPA_VIDEO_FORMAT_RGBA || format == SPA_VIDEO_FORMAT_RGBx;
    bool blueFirst = format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_BGRx;
    bool opaque = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_BGRx;
    uint64_t end = uint64_t(cursor->bitmap_offset) + bitmap->offset + uint64_t(std::max(bitmap->stride, 0)) * uint64_t(std::max(h, 0));
    if (!(redFirst || blueFirst) || w <= 0 || h <= 0 || w > kMaxPointerSide || h > kMaxPointerSide ||
        bitmap->stride < w * 4 || end > size) {
        pointer_.argb.clear();  // an image we can't read: draw none
        return true;
    }
    hotX_ = cursor->hotspot.x;
    hotY_ = cursor->hotspot.y;
    pointer_.width = w;
    pointer_.height = h;
    pointer_.argb.resize(size_t(w) * size_t(h));
    const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const uint8_t);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = pixels + size_t(y) * size_t(bitmap->stride);
        for (int x = 0; x < w; ++x, p += 4) {
            uint32_t r = redFirst ? p[0] : p[2], g = p[1], b = redFirst ? p[2] : p[0], a = opaque ? 255 : p[3];
            pointer_.argb[size_t(y) * size_t(w) + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return true;
}

const FramePointer* PointerTrack::current(int cropX, int cropY) {
    if (!shown_ || pointer_.argb.empty()) return nullptr;
    pointer_.x = x_ - hotX_ - cropX;
    pointer_.y = y_ - hotY_ - cropY;
    return &pointer_;
}

void Stream::adopt(pw_buffer* buffer) {
    if (held) pw_stream_queue_buffer(stream, held);
    held = buffer;
    updated = std::chrono::steady_clock::now();
    ++sequence;
    pw_thread_loop_signal(owner.loop, false);
}

PipeWire::Connection::Connection() {
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("deskhand-pipewire", nullptr);
    if (!loop) {
        broken = true;
        brokenWhy = "no thread loop";
        return;
    }
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) < 0) {
        broken = true;
        brokenWhy = "no PipeWire context";
        return;
    }
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (core) {
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
    } else {
        broken = true;
        brokenWhy = std::strerror(errno);
    }
    pw_thread_loop_unlock(loop);
}

PipeWire::Connection::~Connection() {
    if (loop) pw_thread_loop_lock(loop);
    streams.clear();
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
    }
    if (loop) {
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
}

PipeWire::PipeWire() = default;
PipeWire::~PipeWire() = default;

std::optional<FrameError> PipeWire::withFrame(uint32_t node, std::chrono::milliseconds firstFrame,
                                              const std::function<void(const Frame&)>& use) {
    if (node == 0) return error(1, "The display's screen cast stream has not started.");
    // A daemon that went away: start over with a new connection.
    if (connection_ && connection_->broken) connection_.reset();
    if (!connection_) connection_ = std::make_unique<Connection>();
    Connection& c = *connection_;
    if (!c.loop) return error(2, "PipeWire could not be started: " + c.brokenWhy + ".");

    pw_thread_loop_lock(c.loop);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{c.loop};
    if (c.broken) return error(2, "PipeWire could not be reached: " + c.brokenWhy + ".");

    auto it = c.streams.find(node);
    // One that ended since the last capture: the node may be another's now.
    if (it != c.streams.end() && it->second->failed) {
        c.streams.erase(it);
        it = c.streams.end();
    }
    if (it == c.streams.end()) it = c.streams.emplace(node, std::make_unique<Stream>(c, node)).first;
    Stream& s = *it->second;
    timespec deadline{};
    pw_thread_loop_get_time(c.loop, &deadline, std::chrono::nanoseconds(firstFrame).count());
    while (!s.held && !s.failed && !c.broken)
        if (pw_thread_loop_timed_wait_full(c.loop, &deadline) == -ETIMEDOUT) break;
    if (c.broken) return error(2, "PipeWire could not be reached: " + c.brokenWhy + ".");
    if (s.failed) {
        std::string why = s.failure;
        c.streams.erase(it);
        return error(3, "The display's screen cast stream failed: " + why + ".");
    }
    if (!s.held) return error(kNoFrameYet, "The display's screen cast stream sent no frame in time.");

    const spa_data& d = s.held->buffer->datas[0];
    Frame frame;
    frame.width = int(s.format.size.width);
    frame.height = int(s.format.size.height);
    frame.stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : size_t(frame.width) * 4;
    frame.pixels = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    frame.redFirst = s.format.format == SPA_VIDEO_FORMAT_RGBx || s.format.format == SPA_VIDEO_FORMAT_RGBA;
    frame.sequence = s.sequence;
    // A crop the producer marks: only that part of the buffer is the monitor.
    int cropX = 0, cropY = 0;
    auto* crop = static_cast<spa_meta_region*>(
        spa_buffer_find_meta_data(s.held->buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    if (crop && spa_meta_region_is_valid(crop) && crop->region.position.x >= 0 && crop->region.position.y >= 0 &&
        crop->region.position.x + int64_t(crop->region.size.width) <= frame.width &&
        crop->region.position.y + int64_t(crop->region.size.height) <= frame.height) {
        cropX = crop->region.position.x;
        cropY = crop->region.position.y;
        frame.pixels += size_t(crop->region.position.y) * frame.stride + size_t(crop->region.position.x) * 4;
        frame.width = int(crop->region.size.width);
        frame.height = int(crop->region.size.height);
    }
    // Relative to the crop's corner, as the pixels are.
    frame.pointer = s.pointer.current(cropX, cropY);
    frame.damage = std::move(s.damage);
    s.damage = std::vector<FrameRect>{};
    use(frame);
    return std::nullopt;
}

bool PipeWire::waitForFrameAfter(uint32_t node, std::chrono::steady_clock::time_point after,
                                 std::chrono::steady_clock::time_point until) {
    if (!connection_ || !connection_->loop) return false;
    Connection& c = *connection_;
    pw_thread_loop_lock(c.loop);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{c.loop};
    auto it = c.streams.find(node);
    if (it == c.streams.end()) return false;
    Stream& s = *it->second;
    auto left = until - std::chrono::steady_clock::now();
    if (left.count() <= 0) return s.held && s.updated > after;
    timespec deadline{};
    pw_thread_loop_get_time(c.loop, &deadline, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    while (!(s.held && s.updated > after) && !s.failed && !c.broken)
        if (pw_thread_loop_timed_wait_full(c.loop, &deadline) == -ETIMEDOUT) break;
    return s.held && s.updated > after;
}

void PipeWire::keepOnly(const std::vector<uint32_t>& nodes) {
    if (!connection_ || !connection_->loop) return;
    Connection& c = *connection_;
    pw_thread_loop_lock(c.loop);
    std::erase_if(c.streams, [&](const auto& entry) {
        return std::find(nodes.begin(), nodes.end(), entry.first) == nodes.end();
    });
    pw_thread_loop_unlock(c.loop);
}

std::vector<uint32_t> PipeWire::nodes() const {
    std::vector<uint32_t> nodes;
    if (!connection_ || !connection_->loop) return nodes;
    pw_thread_loop_lock(connection_->loop);
    for (const auto& [node, stream] : connection_->streams) nodes.push_back(node);
    pw_thread_loop_unlock(connection_->loop);
    return nodes;
}

}  // namespace lnx
