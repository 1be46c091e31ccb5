// The area-average scaler, pointer blending and the JPEG encoder.
#include "platform/common/image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/common/jpeg_strips.h"
#include "platform/common/workers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

// At most this many pixels in one image: 512 MiB of pixels.
constexpr int64_t kMaxImagePixels = int64_t(1) << 27;

// Fixed point: the weights of one output pixel sum to 1 << kWeightBits; the
// vertical pass keeps kRowBits fractional bits of each channel.
constexpr int kWeightBits = 14;
constexpr int kRowBits = 7;
constexpr int kVerticalShift = kWeightBits - kRowBits;
constexpr int kHorizontalShift = kWeightBits + kRowBits;

// The source pixels that cover each destination pixel along one axis and
// their shares, padded to an even count per pixel (extra taps weigh 0).
struct Taps {
    int in = 0, out = 0;
    int width = 0;                // the most taps any output has, even
    std::vector<int32_t> first;   // first source index of each output
    std::vector<int32_t> offset;  // index into weights of each output; count = next offset − this
    std::vector<int16_t> weights;
    // The same shares, `width` for every output, as weight pairs laid out
    // for the AVX2 pass: for each group of four outputs and each pair of
    // taps, four copies of the pair of outputs 0, 2, 1, 3.
    std::vector<int32_t> groups;
};

int32_t pairOf(int16_t a, int16_t b) { return int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16); }

// Output o spans [o·in, (o+1)·in) in units where one source pixel is `out`
// long, so every overlap is an exact integer.
void buildTaps(Taps& taps, int in, int out) {
    if (taps.in == in && taps.out == out) return;
    taps.in = in;
    taps.out = out;
    taps.width = 0;
    taps.first.assign(out, 0);
    taps.offset.assign(out + 1, 0);
    taps.weights.clear();
    for (int o = 0; o < out; ++o) {
        int64_t lo = int64_t(o) * in, hi = int64_t(o + 1) * in;
        int64_t j0 = lo / out, j1 = (hi - 1) / out;
        taps.first[o] = int32_t(j0);
        taps.offset[o] = int32_t(taps.weights.size());
        // Each share is the difference of rounded running totals, so the
        // shares sum to one exactly and no share is off by more than one unit.
        int64_t done = 0;
        int previous = 0;
        for (int64_t j = j0; j <= j1; ++j) {
            done += std::min(hi, (j + 1) * out) - std::max(lo, j * out);
            int total = int((done * (1 << kWeightBits) + in / 2) / in);
            taps.weights.push_back(int16_t(total - previous));
            previous = total;
        }
        if ((taps.weights.size() - taps.offset[o]) % 2) taps.weights.push_back(0);
        taps.width = std::max(taps.width, int(taps.weights.size() - taps.offset[o]));
    }
    taps.offset[out] = int32_t(taps.weights.size());

    taps.groups.clear();
    auto weight = [&](int o, int t) {
        return t < taps.offset[o + 1] - taps.offset[o] ? taps.weights[taps.offset[o] + t] : int16_t(0);
    };
    for (int o = 0; o + 4 <= out; o += 4)
        for (int t = 0; t < taps.width; t += 2)
            for (int k : {0, 2, 1, 3}) taps.groups.insert(taps.groups.end(), 4, pairOf(weight(o + k, t), weight(o + k, t + 1)));
}

// The vertical pass: one destination row's sums of every source byte over
// its source rows, with kRowBits fractional bits. rows: the (even count of)
// source rows, w their weights. Every variant gives the same integers.
void verticalPortable(const uint8_t* const* rows, const int16_t* w, int count, int from, int bytes, int16_t* out) {
    for (int i = from; i < bytes; ++i) {
        int32_t acc = 1 << (kVerticalShift - 1);
        for (int t = 0; t < count; ++t) acc += int32_t(rows[t][i]) * w[t];
        out[i] = int16_t(acc >> kVerticalShift);
    }
}

// The horizontal pass: destination pixels from the vertical sums, 4
// channels a pixel, the row padded with zero pixels so weightless taps read
// in bounds.
void horizontalPortable(const int16_t* row, const Taps& taps, int from, uint8_t* out) {
    for (int o = from; o < taps.out; ++o) {
        const int16_t* w = taps.weights.data() + taps.offset[o];
        int count = taps.offset[o + 1] - taps.offset[o];
        const int16_t* p = row + size_t(taps.first[o]) * 4;
        for (int c = 0; c < 4; ++c) {
            int32_t acc = 1 << (kHorizontalShift - 1);
            for (int t = 0; t < count; ++t) acc += int32_t(p[t * 4 + c]) * w[t];
            out[size_t(o) * 4 + c] = uint8_t(std::clamp(acc >> kHorizontalShift, 0, 255));
        }
    }
}

#if defined(__SSE2__)
void verticalSse2(const uint8_t* const* rows, const int16_t* w, int count, int from, int bytes, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kVerticalShift - 1));
    int i = from;
    for (; i + 16 <= bytes; i += 16) {
        __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (int t = 0; t < count; t += 2) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + i));
            __m128i pair = _mm_set1_epi32(pairOf(w[t], w[t + 1]));
            __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), pair));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), pair));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), pair));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), pair));
        }
        acc0 = _mm_srai_epi32(acc0, kVerticalShift);
        acc1 = _mm_srai_epi32(acc1, kVerticalShift);
        acc2 = _mm_srai_epi32(acc2, kVerticalShift);
        acc3 = _mm_srai_epi32(acc3, kVerticalShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(acc0, acc1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(acc2, acc3));
    }
    verticalPortable(rows, w, count, i, bytes, out);
}

// One output pixel's two taps at a time: the pair of source pixels' channels
// interleaved, so one multiply-add weighs both.
void horizontalSse2(const int16_t* row, const Taps& taps, int from, uint8_t* out) {
    for (int o = from; o < taps.out; ++o) {
        const int16_t* w = taps.weights.data() + taps.offset[o];
        int count = taps.offset[o + 1] - taps.offset[o];
        const int16_t* p = row + size_t(taps.first[o]) * 4;
        __m128i acc = _mm_set1_epi32(1 << (kHorizontalShift - 1));
        for (int t = 0; t < count; t += 2, p += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i channels = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(channels, _mm_set1_epi32(pairOf(w[t], w[t + 1]))));
        }
        acc = _mm_srai_epi32(acc, kHorizontalShift);
        __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
        uint32_t pixel = uint32_t(_mm_cvtsi128_si32(packed));
        std::memcpy(out + size_t(o) * 4, &pixel, 4);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define DESKHAND_AVX2 1
__attribute__((target("avx2"))) void verticalAvx2(const uint8_t* const* rows, const int16_t* w, int count,
                                                  int bytes, int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (int t = 0; t < count; t += 2) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + i));
            __m256i pair = _mm256_set1_epi32(pairOf(w[t], w[t + 1]));
            __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
        }
        // Each 128-bit lane holds bytes 0–7 in acc0|acc1 and 8–15 in acc2|acc3.
        __m256i first = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kVerticalShift),
                                           _mm256_srai_epi32(acc1, kVerticalShift));
        __m256i second = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kVerticalShift),
                                            _mm256_srai_epi32(acc3, kVerticalShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    verticalSse2(rows, w, count, i, bytes, out);
}

// Four outputs at a time, each weighing the same number of taps (padded with
// zero weights): outputs 0 and 2 in one register's lanes, 1 and 3 in the
// other's, so packing both puts them in order.
__attribute__((target("avx2"))) void horizontalAvx2(const int16_t* row, const Taps& taps, uint8_t* out) {
    const __m256i half = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    const __m256i* w = reinterpret_cast<const __m256i*>(taps.groups.data());
    auto load = [&](int o, int t) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (size_t(taps.first[o]) + t) * 4));
    };
    int o = 0;
    for (; o + 4 <= taps.out; o += 4) {
        __m256i even = half, odd = half;
        for (int t = 0; t < taps.width; t += 2, w += 2) {
            __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load(o, t)), load(o + 2, t), 1);
            __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(load(o + 1, t)), load(o + 3, t), 1);
            a = _mm256_unpacklo_epi16(a, _mm256_srli_si256(a, 8));
            b = _mm256_unpacklo_epi16(b, _mm256_srli_si256(b, 8));
            even = _mm256_add_epi32(even, _mm256_madd_epi16(a, _mm256_loadu_si256(w)));
            odd = _mm256_add_epi32(odd, _mm256_madd_epi16(b, _mm256_loadu_si256(w + 1)));
        }
        __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(even, kHorizontalShift),
                                           _mm256_srai_epi32(odd, kHorizontalShift));
        __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(o) * 4), _mm256_castsi256_si128(bytes));
    }
    horizontalSse2(row, taps, o, out);
}
#endif

// The variant in use: the widest the processor has unless limited.
ScalerPath widestScaler() {
#if defined(DESKHAND_AVX2)
    if (__builtin_cpu_supports("avx2")) return ScalerPath::avx2;
#endif
#if defined(__SSE2__)
    return ScalerPath::sse2;
#else
    return ScalerPath::portable;
#endif
}

ScalerPath activeScaler = widestScaler();

}  // namespace

std::optional<NSError> imageSizeError(int64_t width, int64_t height) {
    std::string size = std::to_string(width) + " × " + std::to_string(height);
    if (width < 1 || height < 1)
        return NSError{"deskhand", 1, "The image must be at least 1 × 1 pixel; the requested size is " + size + "."};
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return NSError{"deskhand", 2, "The image of " + size + " pixels is too large to capture."};
    return std::nullopt;
}

ScalerPath limitScaler(ScalerPath widest) {
    activeScaler = std::min(widest, widestScaler());
    return activeScaler;
}

namespace {

// Kept between calls: the same sizes come back request after request.
Taps across, down;

}  // namespace

void prepareScale(int sw, int sh, int dw, int dh) {
    buildTaps(across, sw, dw);
    buildTaps(down, sh, dh);
}

int scaledRowsWithin(int sh, int dh, int rows) {
    buildTaps(down, sh, dh);
    int y = 0;
    // The rows an output reads, its weightless padding tap included.
    while (y < dh && std::min(down.first[y] + down.offset[y + 1] - down.offset[y], sh) <= rows) ++y;
    return y;
}

void scaleAreaAverageRows(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                          size_t dstStride, int from, int to) {
    if (across.in != sw || across.out != dw || down.in != sh || down.out != dh) prepareScale(sw, sh, dw, dh);
    ScalerPath path = activeScaler;
    std::vector<int16_t> row(size_t(sw + across.width) * 4, 0);
    std::vector<const uint8_t*> taps;
    for (int y = from; y < to; ++y) {
        int count = down.offset[y + 1] - down.offset[y];
        taps.resize(count);
        for (int t = 0; t < count; ++t) {
            // A weightless padding tap repeats the previous row.
            int j = std::min(down.first[y] + t, sh - 1);
            taps[t] = src + size_t(j) * srcStride;
        }
        const int16_t* w = down.weights.data() + down.offset[y];
        uint8_t* out = dst + size_t(y) * dstStride;
        switch (path) {
#if defined(DESKHAND_AVX2)
        case ScalerPath::avx2:
            verticalAvx2(taps.data(), w, count, sw * 4, row.data());
            horizontalAvx2(row.data(), across, out);
            break;
#endif
#if defined(__SSE2__)
        case ScalerPath::sse2:
            verticalSse2(taps.data(), w, count, 0, sw * 4, row.data());
            horizontalSse2(row.data(), across, 0, out);
            break;
#endif
        default:
            verticalPortable(taps.data(), w, count, 0, sw * 4, row.data());
            horizontalPortable(row.data(), across, 0, out);
        }
    }
}

RowSpan scaledRowsTouching(int sh, int dh, int y0, int y1) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, sh);
    if (sh < 1 || dh < 1 || y0 >= y1) return {};
    // Destination row o covers [o·sh, (o+1)·sh) and source row j covers
    // [j·dh, (j+1)·dh) on one axis; they meet where both overlap.
    int from = int(int64_t(y0) * dh / sh);
    int to = int((int64_t(y1) * dh + sh - 1) / sh);
    return {std::clamp(from, 0, dh), std::clamp(to, 0, dh)};
}

void scaleRowsParallel(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                       size_t dstStride, const std::vector<std::pair<int, int>>& destRowRanges) {
    prepareScale(sw, sh, dw, dh);
    Workers& workers = Workers::shared();
    int total = 0;
    for (auto [from, to] : destRowRanges) total += std::max(0, std::min(to, dh) - std::max(from, 0));
    // Pieces a few times more than the workers, so an unlucky one waits little.
    int piece = std::max(8, total / (workers.size() * 4) + 1);
    std::vector<std::pair<int, int>> pieces;
    for (auto [from, to] : destRowRanges)
        for (int y = std::max(from, 0); y < std::min(to, dh); y += piece) pieces.emplace_back(y, std::min({y + piece, to, dh}));
    workers.run(int(pieces.size()), [&](int i) {
        scaleAreaAverageRows(src, sw, sh, srcStride, dst, dw, dh, dstStride, pieces[size_t(i)].first,
                             pieces[size_t(i)].second);
    });
}

void scaleAreaAverage(const uint8_t* src, int sw, int sh, size_t srcStride, uint8_t* dst, int dw, int dh,
                      size_t dstStride) {
    // Large images: the rows spread over the workers.
    if (int64_t(sw) * sh >= kLargeImage && dh >= 2) {
        scaleRowsParallel(src, sw, sh, srcStride, dst, dw, dh, dstStride, {{0, dh}});
        return;
    }
    prepareScale(sw, sh, dw, dh);
    scaleAreaAverageRows(src, sw, sh, srcStride, dst, dw, dh, dstStride, 0, dh);
}

void blendPremultiplied(uint8_t* dst, int dw, int dh, size_t dstStride, const uint32_t* argb, int w, int h,
                        int x, int y) {
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(dw, x + w), y1 = std::min(dh, y + h);
    for (int py = y0; py < y1; ++py) {
        uint8_t* d = dst + size_t(py) * dstStride + size_t(x0) * 4;
        const uint32_t* s = argb + size_t(py - y) * w + (x0 - x);
        for (int px = x0; px < x1; ++px, d += 4, ++s) {
            uint32_t a = *s >> 24;
            if (a == 0 && (*s & 0xFFFFFF) == 0) continue;
            uint32_t keep = 255 - a;
            for (int c = 0; c < 3; ++c) {
                uint32_t v = (*s >> (8 * c)) & 0xFF;
                d[c] = uint8_t(std::min<uint32_t>(255, v + (d[c] * keep + 127) / 255));
            }
        }
    }
}

std::optional<std::vector<uint8_t>> encodeJpeg(const uint8_t* pixels, int width, int height, size_t stride,
                                               double factor) {
    // Kept by each thread that encodes: its buffers, grown to the screen's
    // size once, are reused, which spares a page fault for every page of
    // every screenshot (one image's strips at most).
    thread_local StripEncoder encoder;
    return encoder.encode(pixels, width, height, stride, factor);
}

}  // namespace platform
