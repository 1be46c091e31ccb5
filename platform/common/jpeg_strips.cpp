// The strip encoder. Each strip is coded by libjpeg as an image of its own
// (same tables, none written) and only its entropy-coded segment is kept;
// the file header is libjpeg's own for the whole image with the restart
// interval of one strip, so the joined file is what one encoder writes.
#include "platform/common/jpeg_strips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <jpeglib.h>

#include "platform/common/workers.h"

namespace platform {

namespace {

// Pixels in one strip, about: small enough that a few changed rows cost
// little to code again, large enough that a strip's setup is noise.
constexpr int kStripPixels = 96 * 1024;
constexpr int kMcu = 16;            // 4:2:0 MCU side
constexpr int kMostRestart = 65535;  // DRI is 16 bits
constexpr int kMaxSide = JPEG_MAX_DIMENSION;

// Coded bytes: malloc'd so that growing copies only what is written and
// nothing is zeroed first.
struct Buffer {
    uint8_t* data = nullptr;
    size_t capacity = 0;

    Buffer() = default;
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept : data(std::exchange(other.data, nullptr)), capacity(std::exchange(other.capacity, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        std::swap(data, other.data);
        std::swap(capacity, other.capacity);
        return *this;
    }

    bool reserve(size_t size) {
        if (size <= capacity) return true;
        auto* grown = static_cast<uint8_t*>(std::realloc(data, size));
        if (!grown) return false;
        data = grown;
        capacity = size;
        return true;
    }
};

// One libjpeg compressor, reused strip after strip; errors leave through
// `escape` instead of ending the process.
struct Compressor {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf escape;
    Buffer* out = nullptr;
    size_t expected = 4096;  // the first size to give `out`
    bool created = false;

    Compressor() {
        cinfo.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<Compressor*>(c->client_data)->escape, 1); };
        errors.output_message = [](j_common_ptr) {};
        cinfo.client_data = this;
        destination.init_destination = [](j_compress_ptr c) {
            auto* self = static_cast<Compressor*>(c->client_data);
            if (!self->out->reserve(self->expected)) std::longjmp(self->escape, 1);
            c->dest->next_output_byte = self->out->data;
            c->dest->free_in_buffer = self->out->capacity;
        };
        destination.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            auto* self = static_cast<Compressor*>(c->client_data);
            size_t used = self->out->capacity;
            if (!self->out->reserve(used * 2)) std::longjmp(self->escape, 1);
            c->dest->next_output_byte = self->out->data + used;
            c->dest->free_in_buffer = self->out->capacity - used;
            return TRUE;
        };
        destination.term_destination = [](j_compress_ptr) {};
    }
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    size_t written() const { return out->capacity - cinfo.dest->free_in_buffer; }
};

// The settings of every strip and of the header: 4:2:0, accurate DCT,
// standard Huffman tables, B G R X pixels.
void configure(jpeg_compress_struct& cinfo, int width, int height, int quality) {
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.in_color_space = JCS_EXT_BGRX;
    cinfo.input_components = 4;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
}

// Where the entropy-coded data of a one-scan file starts: just past its SOS
// segment; 0 when there is none.
size_t scanStart(const uint8_t* p, size_t size) {
    size_t i = 2;  // past SOI
    while (i + 4 <= size && p[i] == 0xFF) {
        uint8_t marker = p[i + 1];
        size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        i += 2 + length;
        if (marker == 0xDA) return i <= size ? i : 0;
    }
    return 0;
}

}  // namespace

int jpegQuality(double factor) {
    if (!(factor >= 0)) factor = 0;  // NaN too
    if (factor > 1) factor = 1;
    return std::clamp(int(std::lround(factor * 100)), 1, 100);
}

int stripRows(int width, int height) {
    int mcus = (std::max(width, 1) + kMcu - 1) / kMcu;
    int rows = std::max(1, (kStripPixels / std::max(width, 1) + kMcu / 2) / kMcu);
    rows = std::min(rows, kMostRestart / mcus);
    rows = std::min(rows, (std::max(height, 1) + kMcu - 1) / kMcu);
    return std::max(rows, 1) * kMcu;
}

struct StripEncoder::State {
    // What the kept strips were coded for.
    int width = 0, height = 0, quality = 0, rows = 0;
    Buffer header;  // SOI … SOS of the whole image
    size_t headerSize = 0;
    // Each strip's libjpeg output and its entropy-coded part [begin, end).
    struct Strip {
        Buffer bytes;
        size_t begin = 0, end = 0;
    };
    std::vector<Strip> strips;

    std::mutex mutex;  // guards idle
    std::vector<std::unique_ptr<Compressor>> idle;

    std::unique_ptr<Compressor> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto c = std::move(idle.back());
                idle.pop_back();
                return c;
            }
        }
        auto c = std::make_unique<Compressor>();
        jpeg_create_compress(&c->cinfo);
        c->created = true;
        c->cinfo.dest = &c->destination;
        return c;
    }
    void give(std::unique_ptr<Compressor> c) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(c));
    }

    // The file header for the whole image, restarts every strip.
    bool makeHeader(const uint8_t* pixels) {
        headerSize = 0;
        auto c = take();
        c->out = &header;
        c->expected = 4096;
        jpeg_compress_struct& cinfo = c->cinfo;
        if (setjmp(c->escape)) {
            jpeg_abort_compress(&cinfo);
            give(std::move(c));
            return false;
        }
        configure(cinfo, width, height, quality);
        cinfo.restart_interval = unsigned(((width + kMcu - 1) / kMcu) * (rows / kMcu));
        jpeg_start_compress(&cinfo, TRUE);
        // The frame and scan headers go out with the first scanline call.
        JSAMPROW none[1] = {const_cast<uint8_t*>(pixels)};
        jpeg_write_scanlines(&cinfo, none, 0);
        headerSize = c->written();
        jpeg_abort_compress(&cinfo);
        give(std::move(c));
        // Ends with the SOS segment of three components: 14 bytes.
        return headerSize >= 16 && header.data[headerSize - 14] == 0xFF && header.data[headerSize - 13] == 0xDA;
    }

    bool codeStrip(int index, const uint8_t* pixels, size_t stride) {
        Strip& strip = strips[size_t(index)];
        int y0 = index * rows, count = std::min(rows, height - y0);
        auto c = take();
        c->out = &strip.bytes;
        // About two bits a pixel: most screens need less, and the buffer
        // grows for the rest and is kept.
        c->expected = size_t(width) * size_t(count) / 4 + 1024;
        jpeg_compress_struct& cinfo = c->cinfo;
        if (setjmp(c->escape)) {
            jpeg_abort_compress(&cinfo);
            give(std::move(c));
            return false;
        }
        configure(cinfo, width, count, quality);
        cinfo.write_JFIF_header = FALSE;
        jpeg_suppress_tables(&cinfo, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        JSAMPROW lines[kMcu];
        for (int y = 0; y < count;) {
            int n = std::min(kMcu, count - y);
            for (int i = 0; i < n; ++i)
                lines[i] = const_cast<uint8_t*>(pixels + size_t(y0 + y + i) * stride);
            y += int(jpeg_write_scanlines(&cinfo, lines, JDIMENSION(n)));
        }
        jpeg_finish_compress(&cinfo);
        size_t size = c->written();
        give(std::move(c));
        // SOI, frame and scan headers, the segment, EOI.
        strip.begin = scanStart(strip.bytes.data, size);
        strip.end = size - 2;
        return strip.begin != 0 && strip.begin <= strip.end && strip.bytes.data[strip.end] == 0xFF &&
               strip.bytes.data[strip.end + 1] == JPEG_EOI;
    }
};

StripEncoder::StripEncoder() : state_(std::make_unique<State>()) {}
StripEncoder::~StripEncoder() = default;

void StripEncoder::forget() {
    State& s = *state_;
    s.width = s.height = s.quality = s.rows = 0;
    s.headerSize = 0;
    s.strips.clear();
}

std::optional<std::vector<uint8_t>> StripEncoder::encode(const uint8_t* pixels, int width, int height, size_t stride,
                                                         double factor, const std::vector<bool>* dirty) {
    State& s = *state_;
    if (!pixels || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        stride < size_t(width) * 4) {
        forget();
        return std::nullopt;
    }
    int quality = jpegQuality(factor), rows = stripRows(width, height), n = stripCount(height, rows);
    // The same image shape as last time: the header and the kept strips stand
    // (their buffers are reused either way).
    bool same = s.headerSize != 0 && s.width == width && s.height == height && s.quality == quality &&
                s.rows == rows && s.strips.size() == size_t(n);
    if (!same) {
        s.width = width;
        s.height = height;
        s.quality = quality;
        s.rows = rows;
        s.strips.resize(size_t(n));
        if (!s.makeHeader(pixels)) {
            forget();
            return std::nullopt;
        }
    }
    bool all = !same || !dirty || dirty->size() != size_t(n);
    std::vector<int> todo;
    for (int i = 0; i < n; ++i)
        if (all || (*dirty)[size_t(i)]) todo.push_back(i);
    std::atomic<bool> failed{false};
    Workers::shared().run(int(todo.size()), [&](int k) {
        if (!s.codeStrip(todo[size_t(k)], pixels, stride)) failed = true;
    });
    if (failed) {
        forget();
        return std::nullopt;
    }

    size_t total = s.headerSize;
    for (const auto& strip : s.strips) total += strip.end - strip.begin + 2;
    std::vector<uint8_t> file(total);
    uint8_t* at = file.data();
    at = std::copy_n(s.header.data, s.headerSize, at);
    for (int i = 0; i < n; ++i) {
        const auto& strip = s.strips[size_t(i)];
        at = std::copy(strip.bytes.data + strip.begin, strip.bytes.data + strip.end, at);
        *at++ = 0xFF;
        *at++ = i + 1 < n ? uint8_t(JPEG_RST0 + i % 8) : uint8_t(JPEG_EOI);
    }
    return file;
}

}  // namespace platform
