// libFuzzer target: arbitrary bytes through the real request path on the
// simulated desktop.
//
// The first line of an input is the world (used when it is a small valid
// world, else the default one); every further line goes through handleLine
// exactly as the request reader hands it over. For each line the replies
// written are checked: none for a line that is not a JSON object,
// exactly one well-formed reply line with the request's id for one that is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "lines/lines.h"
#include "lines/mend.h"
#include "platform/sim/sim.h"
#include "tests/fuzz/fuzz_world.h"
#include "text/text.h"

namespace {

using fuzz::loadWorld;

int replies = -1;

[[noreturn]] void fault(const char* what, const std::string& line, const std::string& output) {
    std::fprintf(stderr, "FAULT: %s\n  line:   %.400s\n  output: %.400s\n", what, line.c_str(),
                 output.c_str());
    std::abort();
}

// The deepest nesting outside strings; a cheap scan like the reader's.
int depth(const std::string& text) {
    int level = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') inString = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++level);
        else if (c == ']' || c == '}') --level;
    }
    return deepest;
}

// The request object the reader should see in this line, or discarded; the
// id's text as sent when the reply must echo it so.
Json expectedRequest(std::string line, std::string& idText) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos || depth(line) > 1000) return Json(Json::value_t::discarded);
    sanitizeUtf8(line);
    LineMends mends;
    mendLine(line, mends);
    idText = mends.idText;
    Json request = Json::parse(line, nullptr, false);
    if (!request.is_object()) return Json(Json::value_t::discarded);
    return request;
}

std::string written() {
    off_t size = ::lseek(replies, 0, SEEK_END);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && ::pread(replies, text.data(), text.size(), 0) != size) std::abort();
    return text;
}

void check(const std::string& line, std::string output) {
    std::string idText;
    Json request = expectedRequest(line, idText);
    if (request.is_discarded()) {
        if (!output.empty()) fault("a reply to a line that is not an object", line, output);
        return;
    }
    if (output.empty()) fault("no reply to an object", line, output);
    if (output.back() != '\n' || output.find('\n') != output.size() - 1)
        fault("not exactly one reply line", line, output);
    if (!idText.empty()) {
        // The id as sent, which may hold what the parser refuses: check its
        // text, then the rest of the reply.
        std::string head = "{\"id\":" + idText + ",";
        if (output.compare(0, head.size(), head) != 0) fault("the reply's id is not the id as sent", line, output);
        output.replace(0, head.size(), "{\"id\":null,");
        request["id"] = nullptr;
    }
    Json reply = Json::parse(output.substr(0, output.size() - 1), nullptr, false);
    if (!reply.is_object()) fault("the reply is not a JSON object", line, output);
    auto id = request.find("id");
    if (reply["id"] != (id == request.end() ? Json(nullptr) : *id)) fault("the reply's id differs", line, output);
    auto okMember = reply.find("ok");
    if (okMember == reply.end() || !okMember->is_boolean()) fault("no boolean ok", line, output);
    if (!okMember->get<bool>() && (reply.size() != 3 || !reply["error"].is_string()))
        fault("a failure that is not exactly id, ok and error", line, output);
    if (okMember->get<bool>() && reply.contains("error")) fault("a success with an error", line, output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    replies = memfd_create("replies", MFD_CLOEXEC);
    if (replies < 0) std::abort();
    sim::traceTo(-1);
    sim::keepTrace(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t lf = input.find('\n');
    sim::reset();
    loadWorld(input.substr(0, lf));
    Agent agent = startAgent();
    size_t start = lf == std::string::npos ? input.size() : lf + 1;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? input.size() : end + 1;
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\n') bare.pop_back();
        if (::ftruncate(replies, 0) != 0 || ::lseek(replies, 0, SEEK_SET) != 0) std::abort();
        handleLine(agent, replies, line);
        check(bare, written());
    }
    return 0;
}
