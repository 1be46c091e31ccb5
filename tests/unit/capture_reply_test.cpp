// The reply line of a screenshot: the Base64 text goes out as it is, and
// every other string is still escaped as JSON requires.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "capture/base64.h"
#include "envelope/envelope.h"
#include "lines/reply_line.h"

namespace {

// The line written for a success with a result of one member.
std::string replyLine(const Json& value) {
    int fd = memfd_create("reply", MFD_CLOEXEC);
    writeReply(fd, ok(Json{{"s", value}}), 7);
    std::string text(size_t(::lseek(fd, 0, SEEK_END)), '\0');
    ::pread(fd, text.data(), text.size(), 0);
    ::close(fd);
    return text;
}

TEST(CaptureReply, StringsAreWrittenAsTheSerializerWouldEscapeThem) {
    const std::string cases[] = {
        "",
        "/9j/4AAQSkZJRgABAQAAAQABAAD+/w==",
        "say \"hi\"",
        "back\\slash",
        "line\nbreak\ttab",
        std::string("nul\0byte", 8),
        "\x01\x1F",
        "del\x7F",
        "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "bad \xFF\xC3 utf-8",
    };
    std::vector<std::string> all(std::begin(cases), std::end(cases));
    // Each byte that needs escaping, or may, at every place of a string long
    // enough to be scanned in words.
    for (char c : {'"', '\\', '\x00', '\x1F', '\x7F', '\x80', '\xC3', '\xFF'})
        for (size_t at = 0; at < 20; ++at) {
            std::string text = "QUJDREVGR0hJSktMTU5PUA";
            text.insert(at, 1, c);
            all.push_back(text);
        }
    for (const auto& text : all) {
        std::string want = "{\"id\":7,\"ok\":true,\"s\":" +
                           Json(text).dump(-1, ' ', false, Json::error_handler_t::replace) + "}\n";
        std::string line = replyLine(text);
        EXPECT_EQ(line, want) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
        EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
    }
}

TEST(CaptureReply, LargeBase64RoundTrips) {
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 % 256);
    std::string text = base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string line = replyLine(text);
    ASSERT_EQ(line.back(), '\n');
    Json reply = Json::parse(line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded());
    EXPECT_EQ(reply["s"], text);
    EXPECT_EQ(reply["ok"], true);
}

}  // namespace
