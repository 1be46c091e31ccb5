// Large scaled captures in two parts, read and scaled at once on two cores.
#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/common/image.h"
#include "platform/x11/x11_capture.h"

namespace x11 {

using namespace platform;

Parts grabAndScale(CaptureCache& c, Drawable drawable, Rect r, const Pointer* pointer, uint8_t* dst, int dw, int dh,
                   size_t dstStride) {
    if (!prepareShm(c, r.width, r.height)) return {};
    uint8_t* pixels = reinterpret_cast<uint8_t*>(c.image->data);
    const size_t stride = size_t(c.image->bytes_per_line);
    // The upper part is larger: its thread starts while the rest is read.
    const int top = std::max(1, r.height * 5 / 8);
    if (auto e = grabRows(c, drawable, r, 0, top)) {
        if (lost()) return {true, e};
        return {};
    }
    if (pointer) drawPointer(*pointer, pixels, stride, r.width, 0, top);
    prepareScale(r.width, r.height, dw, dh);
    const int ready = scaledRowsWithin(r.height, dh, top);
    auto upper = [&] { scaleAreaAverageRows(pixels, r.width, r.height, stride, dst, dw, dh, dstStride, 0, ready); };
    std::thread worker;
    try {
        worker = std::thread(upper);
    } catch (const std::system_error&) {
        // No thread to be had: the upper rows after the rest are read.
    }
    auto failed = top < r.height ? grabRows(c, drawable, r, top, r.height - top) : std::nullopt;
    if (!failed) {
        if (pointer) drawPointer(*pointer, pixels + size_t(top) * stride, stride, r.width, top, r.height - top);
        scaleAreaAverageRows(pixels, r.width, r.height, stride, dst, dw, dh, dstStride, ready, dh);
    }
    if (worker.joinable())
        worker.join();
    else if (!failed)
        upper();
    return {true, failed};
}

}  // namespace x11
