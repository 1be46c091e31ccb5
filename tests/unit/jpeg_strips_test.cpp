// The strip encoder against one libjpeg encoder, decoded by libjpeg (any
// warning fails), PIL and Chromium.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "capture/base64.h"
#include "platform/common/image.h"
#include "platform/common/jpeg_strips.h"

namespace {

using Bytes = std::vector<uint8_t>;

// B, G, R, X pixels with soft gradients and noise (so the coded data holds
// stuffed 0xFF bytes), rows `stride` bytes apart.
Bytes picture(int width, int height, size_t stride, unsigned seed) {
    // Rows are allocated at the full stride, so the padding bytes past each row's last pixel stay
    // zero and only the first width*4 bytes of a row are written.
    Bytes pixels(stride * size_t(height));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels.data() + size_t(y) * stride + size_t(x) * 4;
            // One noise value feeds all three channels of a pixel, and the seeded mt19937 makes
            // each picture reproducible for its seed.
            int noise = int(random() % 64);
            p[0] = uint8_t((x * 3 + noise) & 0xFF);
            p[1] = uint8_t((y * 5 + noise) & 0xFF);
            p[2] = uint8_t((x + y + noise * 2) & 0xFF);
            // The fourth byte is set even though TJPF_BGRX below ignores it.
            p[3] = 0xFF;
        }
    return pixels;
}

// One TurboJPEG encode on this thread, with a restart every `restart` MCUs
// (0: none): what the strip encoder must equal.
Bytes reference(const Bytes& pixels, int width, int height, size_t stride, int quality, int restart) {
    // TurboJPEG takes its restart interval from TJ_RESTART; the B suffix counts it in MCU blocks,
    // the unit restartOf returns.
    if (restart) setenv("TJ_RESTART", (std::to_string(restart) + "B").c_str(), 1);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // 4:2:0 subsampling makes each MCU 16×16 pixels, the unit stripRows and restartOf work in; the
    // accurate DCT is part of what the strip encoder must match byte for byte.
    int failed = tjCompress2(handle, pixels.data(), width, int(stride), height, TJPF_BGRX, &out, &size, TJSAMP_420,
                             quality, TJFLAG_ACCURATEDCT);
    // Cleared even when restart is 0, so a later call never inherits an earlier interval.
    unsetenv("TJ_RESTART");
    // A failed compress gives an empty vector, which never equals a successful strip encode.
    Bytes bytes = failed ? Bytes{} : Bytes(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// MCUs in one strip: MCU columns rounded up, times the strip's MCU rows. For a 1568-wide image
// with 64-row strips that is 98 × 4 = 392, so the reference restarts exactly at each strip
// boundary.
int restartOf(int width, int height) { return (width + 15) / 16 * (platform::stripRows(width, height) / 16); }

struct Decoded {
    int width = 0, height = 0;
    Bytes rgb;
    std::string problem;  // the first warning or error, if any
};

// libjpeg's decode, where any warning (a corrupt restart gives one) fails.
Decoded decode(const Bytes& file) {
    // jpeg_error_mgr comes first, so the c->err pointer libjpeg hands back can be cast to Errors
    // to reach the jump buffer and the problem string.
    struct Errors : jpeg_error_mgr {
        std::jmp_buf escape;
        std::string* problem;
    } errors{};
    Decoded d;
    jpeg_decompress_struct cinfo{};
    // jpeg_std_error fills in the default handlers; the two set below replace them, which only
    // works after this call.
    cinfo.err = jpeg_std_error(&errors);
    errors.problem = &d.problem;
    errors.emit_message = [](j_common_ptr c, int level) {
        auto* e = static_cast<Errors*>(c->err);
        // Negative levels are warnings; trace messages at level 0 and up are ignored, and once a
        // problem is recorded later warnings are dropped so the first one stays.
        if (level >= 0 || !e->problem->empty()) return;
        char text[JMSG_LENGTH_MAX];
        c->err->format_message(c, text);
        *e->problem = text;
    };
    errors.error_exit = [](j_common_ptr c) {
        auto* e = static_cast<Errors*>(c->err);
        char text[JMSG_LENGTH_MAX];
        c->err->format_message(c, text);
        *e->problem = text;
        // Jumps back to the setjmp below instead of letting libjpeg's default handler end the
        // process.
        std::longjmp(e->escape, 1);
    };
    jpeg_create_decompress(&cinfo);
    // Reached again after a fatal error, returning d with problem set and whatever size and pixels
    // were read so far.
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return d;
    }
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // RGB output lets every decode be compared as three bytes a pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.rgb.resize(size_t(d.width) * d.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // One scanline at a time, each written straight into its place in rgb.
        JSAMPROW row = d.rgb.data() + size_t(cinfo.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// Counts 0xFF bytes followed by the given marker code. A stuffed 0xFF in coded data is followed by
// 0x00, so it never counts; 0xD0 is the first restart marker, RST0.
size_t count(const Bytes& file, uint8_t marker) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i) n += file[i] == 0xFF && file[i + 1] == marker;
    return n;
}

struct Size {
    int width, height;
};

// Around strip edges (a strip of a 1568-wide image is 64 rows), not whole
// MCUs, one pixel wide or high.
const Size kSizes[] = {{1, 1},     {1, 300},    {300, 1},    {17, 15},    {33, 47},   {1568, 63}, {1568, 64},
                       {1568, 65}, {1568, 127}, {1568, 129}, {1000, 563}, {1567, 200}};

TEST(JpegStrips, EqualsOneEncoderWithTheSameRestartsAndDecodesAsBefore) {
    for (auto [w, h] : kSizes)
        for (double factor : {0.05, 0.7, 1.0}) {
            SCOPED_TRACE(std::to_string(w) + "×" + std::to_string(h) + " at " + std::to_string(factor));
            // Twelve spare bytes a row make the encoder follow the stride rather than assume
            // packed rows.
            size_t stride = size_t(w) * 4 + 12;  // rows not packed
            Bytes pixels = picture(w, h, stride, unsigned(w * 7 + h));
            auto got = platform::StripEncoder().encode(pixels.data(), w, h, stride, factor);
            ASSERT_TRUE(got);
            int quality = platform::jpegQuality(factor);
            // Byte equality with one TurboJPEG encode restarting every restartOf MCUs: the
            // separately coded strips must join into exactly that file.
            EXPECT_TRUE(*got == reference(pixels, w, h, stride, quality, restartOf(w, h)));
            int strips = platform::stripCount(h, platform::stripRows(w, h));
            // A multi-strip file must hold at least one RST0 marker; a single strip needs none, so
            // the bound is 0 or 1.
            EXPECT_GE(count(*got, 0xD0), size_t(strips > 1));

            // The comparison decode has no restarts: restart markers only split the entropy-coded
            // data, so the pixels must come out the same either way.
            Decoded mine = decode(*got), before = decode(reference(pixels, w, h, stride, quality, 0));
            EXPECT_EQ(mine.problem, "");
            EXPECT_EQ(mine.width, w);
            EXPECT_EQ(mine.height, h);
            EXPECT_TRUE(mine.rgb == before.rgb);
        }
}

TEST(JpegStrips, StripsAreWholeMcuRowsAndFitTheRestartInterval) {
    for (auto [w, h] : std::vector<Size>{{1, 1}, {1, 65500}, {65500, 1}, {65500, 65500}, {1920, 1080}, {1568, 882}}) {
        int rows = platform::stripRows(w, h);
        // Strips are whole 16-row MCU rows even for a one-row image, and a strip's MCUs must fit
        // the 16-bit restart interval, at most 65535.
        EXPECT_EQ(rows % 16, 0) << w << "×" << h;
        EXPECT_GE(rows, 16) << w << "×" << h;
        EXPECT_LE(restartOf(w, h), 65535) << w << "×" << h;
    }
}

TEST(JpegStrips, CodesAgainOnlyDirtyStripsAndGivesTheWholeEncode) {
    const int w = 300, h = 1000;  // the last strip is short
    const size_t stride = size_t(w) * 4;
    int rows = platform::stripRows(w, h), n = platform::stripCount(h, rows);
    ASSERT_GE(n, 4);
    Bytes before = picture(w, h, stride, 1);
    for (int strip : {0, 1, n - 1}) {
        SCOPED_TRACE("strip " + std::to_string(strip));
        platform::StripEncoder encoder;
        auto first = encoder.encode(before.data(), w, h, stride, 0.7);
        ASSERT_TRUE(first);
        Bytes after = before;
        // The middle row of the chosen strip, clamped to the last image row when the short final
        // strip ends before it.
        int y = strip * rows + rows / 2 < h ? strip * rows + rows / 2 : h - 1;
        // Whitens one full row, padding included, so that strip's coded bytes must change.
        std::memset(after.data() + size_t(y) * stride, 0xFF, stride);

        // Nothing marked: the kept strips come back, the change unseen.
        std::vector<bool> none(size_t(n), false), one = none;
        // An all-false dirty list gives back the kept strips, so the result equals the first
        // encode despite the edit.
        EXPECT_TRUE(encoder.encode(after.data(), w, h, stride, 0.7, &none) == first);
        one[size_t(strip)] = true;
        // Only the marked strip is coded again; equality with a fresh encode of the edited picture
        // shows kept and new strips join with no seam.
        auto again = encoder.encode(after.data(), w, h, stride, 0.7, &one);
        ASSERT_TRUE(again);
        EXPECT_TRUE(*again == *platform::StripEncoder().encode(after.data(), w, h, stride, 0.7));
        EXPECT_TRUE(*again != *first);
        // The spliced file must decode without a single libjpeg warning.
        EXPECT_EQ(decode(*again).problem, "");
    }
}

TEST(JpegStrips, CodesEverythingAgainWhenTheImageOrQualityChanges) {
    const size_t stride = 300 * 4;
    Bytes a = picture(300, 400, stride, 1), b = picture(300, 400, stride, 2);
    const struct {
        const char* change;
        int height;  // of the second image
        double factor;
        bool forget;
    } cases[] = {{"quality", 400, 0.5, false}, {"height", 399, 0.7, false}, {"height", 300, 0.7, false},
                 {"forget", 400, 0.7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        platform::StripEncoder encoder;
        ASSERT_TRUE(encoder.encode(a.data(), 300, 400, stride, 0.7));
        // forget drops the kept strips, so the all-false list that follows must still give a full
        // encode.
        if (c.forget) encoder.forget();
        // The list is sized for the second image's strips, so only the changed height, quality or
        // the forget can force the full encode.
        std::vector<bool> none(size_t(platform::stripCount(c.height, platform::stripRows(300, c.height))), false);
        // Every case passes an all-false list yet must equal a fresh encode of b; a strip kept
        // from a would make the bytes differ.
        auto got = encoder.encode(b.data(), 300, c.height, stride, c.factor, &none);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == *platform::StripEncoder().encode(b.data(), 300, c.height, stride, c.factor));
    }
    // A width change under the same strip count, and a dirty list of the wrong length.
    platform::StripEncoder encoder;
    ASSERT_TRUE(encoder.encode(a.data(), 300, 400, stride, 0.7));
    // Sized by width 299's strip layout, so the width change alone must cause the full encode.
    std::vector<bool> none(size_t(platform::stripCount(400, platform::stripRows(299, 400))), false);
    EXPECT_TRUE(*encoder.encode(b.data(), 299, 400, stride, 0.7, &none) ==
                *platform::StripEncoder().encode(b.data(), 299, 400, stride, 0.7));
    // A list whose length differs from the strip count is not used as a dirty map; the encode must
    // equal a fresh one.
    std::vector<bool> wrong(1, false);
    EXPECT_TRUE(*encoder.encode(a.data(), 299, 400, stride, 0.7, &wrong) ==
                *platform::StripEncoder().encode(a.data(), 299, 400, stride, 0.7));
}

TEST(JpegStrips, EncodeJpegCodesEachImageWhole) {
    // encodeJpeg keeps an encoder: the second image of the same size must
    // not come back with the first one's strips, nor after a failure.
    const int w = 200, h = 300;
    Bytes a = picture(w, h, size_t(w) * 4, 1), b = picture(w, h, size_t(w) * 4, 2);
    // a, b, a at one size: the kept encoder must never hand back one image's strips for the other.
    for (const Bytes* image : {&a, &b, &a}) {
        auto got = platform::encodeJpeg(image->data(), w, h, size_t(w) * 4, 0.7);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == *platform::StripEncoder().encode(image->data(), w, h, size_t(w) * 4, 0.7));
    }
    // Height 0 fails, and the call after that failure must still code b whole.
    EXPECT_FALSE(platform::encodeJpeg(a.data(), w, 0, size_t(w) * 4, 0.7));
    EXPECT_TRUE(*platform::encodeJpeg(b.data(), w, h, size_t(w) * 4, 0.7) ==
                *platform::StripEncoder().encode(b.data(), w, h, size_t(w) * 4, 0.7));
}

TEST(JpegStrips, RefusesWhatNoJpegHolds) {
    // Only 64 pixels are allocated; each case (zero or negative sizes, a width past JPEG's 65500
    // limit, a 63-byte stride short of 16 pixels' 64) must be refused.
    Bytes pixels(64 * 4);
    const struct {
        int width, height;
        size_t stride;
    } cases[] = {{0, 1, 4}, {1, 0, 4}, {-1, 1, 4}, {65501, 1, 65501 * 4}, {16, 1, 63}};
    for (const auto& c : cases) {
        platform::StripEncoder encoder;
        EXPECT_FALSE(encoder.encode(pixels.data(), c.width, c.height, c.stride, 0.7)) << c.width << "×" << c.height;
    }
}

std::string temporary(const std::string& suffix) {
    char name[] = "/tmp/deskhand-strips-XXXXXX";
    // The file from mkstemp is closed and renamed to end in suffix; with an empty suffix the name
    // stays as it is.
    int fd = mkstemp(name);
    close(fd);
    std::string path = std::string(name) + suffix;
    std::rename(name, path.c_str());
    return path;
}

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::optional<std::string> output(const std::string& command) {
    // Runs the command through the shell and collects its standard output.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    // A failed or nonzero exit gives nullopt, discarding whatever was printed.
    if (pclose(pipe) != 0) return std::nullopt;
    return text;
}

TEST(JpegStrips, PilDecodesEveryStrip) {
    // Skipped rather than failed when the system Python has no PIL.
    if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "no PIL for /usr/bin/python3 (Debian's python3-pil)";
    const int w = 1568, h = 300;
    Bytes pixels = picture(w, h, size_t(w) * 4, 3);
    auto file = platform::StripEncoder().encode(pixels.data(), w, h, size_t(w) * 4, 0.7);
    ASSERT_TRUE(file);
    std::string jpeg = temporary(".jpg"), raw = temporary(".rgb");
    write(jpeg, *file);
    // -W error turns any Python warning during the load into a nonzero exit, so output returns
    // nullopt; the script prints format, mode and size and writes raw RGB to the second file.
    auto said = output("/usr/bin/python3 -W error -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                       "im.load(); print(im.format, im.mode, im.size[0], im.size[1]); "
                       "open(sys.argv[2], \"wb\").write(im.convert(\"RGB\").tobytes())' " +
                       jpeg + " " + raw);
    // The raw file is read and both temporaries removed before any assertion, so a failing check
    // leaves nothing behind.
    std::ifstream in(raw, std::ios::binary);
    Bytes rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(jpeg.c_str());
    std::remove(raw.c_str());
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "JPEG RGB 1568 300\n");
    // Compared with libjpeg's decode of a restart-free reference, allowing PIL a difference of at
    // most 1 per channel.
    Decoded want = decode(reference(pixels, w, h, size_t(w) * 4, platform::jpegQuality(0.7), 0));
    ASSERT_EQ(rgb.size(), want.rgb.size());
    int far = 0;
    for (size_t i = 0; i < rgb.size(); ++i) far = std::max(far, std::abs(int(rgb[i]) - int(want.rgb[i])));
    EXPECT_LE(far, 1);
}

TEST(JpegStrips, ChromiumShowsEveryStrip) {
    const char* chromium = "/usr/bin/chromium";
    if (access(chromium, X_OK) != 0) GTEST_SKIP() << "no " << chromium << " (Debian's chromium package) to decode with";
    // One flat colour a strip: a strip lost after a bad restart shows grey.
    const int w = 1568, rows = platform::stripRows(w, 380), h = 380, strips = platform::stripCount(h, rows);
    // At least five strips, so several restart boundaries are crossed.
    ASSERT_GE(strips, 5);
    Bytes pixels(size_t(w) * h * 4);
    // A strip's three channel values from its index, wrapping at 256: strip 0 gives 40, 137 and
    // 234.
    auto colour = [](int strip, int c) { return (strip * 71 + c * 97 + 40) % 256; };
    // Channel c goes to byte 2 - c because pixels are B, G, R, X; the X byte stays 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) pixels[(size_t(y) * w + x) * 4 + size_t(2 - c)] = uint8_t(colour(y / rows, c));
    auto file = platform::StripEncoder().encode(pixels.data(), w, h, size_t(w) * 4, 0.9);
    ASSERT_TRUE(file);
    std::string points;
    // One sample point in the middle of each strip, clamped to the last row for a short final
    // strip.
    for (int s = 0; s < strips; ++s)
        points += "[" + std::to_string(w / 2) + "," + std::to_string(std::min(s * rows + rows / 2, h - 1)) + "],";
    std::string page = temporary(".html");
    // The page draws the image onto a canvas, reads each point's RGB, and writes width, height and
    // samples between two R characters in the pre element, which --dump-dom then prints.
    std::string html = "<html><body><img id=i src='data:image/jpeg;base64," + base64(file->data(), file->size()) +
                       "'><pre id=r></pre><script>window.onload = () => { const i = document.getElementById('i');"
                       "const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;"
                       "const g = c.getContext('2d'); g.drawImage(i, 0, 0); const out = [i.naturalWidth, i.naturalHeight];"
                       "for (const [x, y] of [" + points + "]) out.push(...Array.from(g.getImageData(x, y, 1, 1).data).slice(0, 3));"
                       "document.getElementById('r').textContent = 'R' + out.join(',') + 'R'; };</script></body></html>";
    write(page, Bytes(html.begin(), html.end()));
    // A unique path is made and then removed, so the browser can create its profile directory
    // there.
    std::string profile = temporary("");
    std::remove(profile.c_str());
    auto dom = output(std::string(chromium) + " --headless --no-sandbox --disable-gpu --user-data-dir=" + profile +
                      " --virtual-time-budget=10000 --dump-dom file://" + page + " 2>/dev/null");
    std::remove(page.c_str());
    system(("rm -rf " + profile).c_str());
    ASSERT_TRUE(dom);
    size_t at = dom->find("<pre id=\"r\">R");
    ASSERT_NE(at, std::string::npos) << *dom;
    // Skips the 13 characters of the matched text, landing on the first number.
    size_t from = at + 13;
    std::vector<int> values;
    // Parses comma-separated integers up to the closing R; stoi reports how many characters each
    // one used.
    for (size_t end = from; end < dom->size() && (*dom)[end] != 'R';) {
        size_t used = 0;
        values.push_back(std::stoi(dom->substr(end), &used));
        end += used;
        if ((*dom)[end] == ',') ++end;
    }
    // Width, height, then three channels for each strip.
    ASSERT_EQ(values.size(), size_t(2 + 3 * strips)) << *dom;
    EXPECT_EQ(values[0], w);
    EXPECT_EQ(values[1], h);
    for (int s = 0; s < strips; ++s)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(values[size_t(2 + s * 3 + c)], colour(s, c), 6) << "strip " << s << " channel " << c;
}

}  // namespace
