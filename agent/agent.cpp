#include "agent/agent.h"

#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>

#include "agent/line.h"
#include "agent/text.h"
#include "input/input.h"
#include "platform/process.h"

const std::string VERSION = "1";
const int64_t EVENT_TAG = 0x6465736b68616e64;  // "deskhand"
int out = os::standardOutput();
platform::CGEventSourceRef source;
std::unordered_map<std::string, uint16_t> KEYCODES;

namespace {

std::counting_semaphore<> semaphore(0);

// Deeper documents are refused: the reply writer recurses once per level.
constexpr int maxDepth = 1000;

// True when brackets nest no deeper than maxDepth outside strings.
bool shallow(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Reads standard input line by line until it ends, one request at a time.
void readRequests() {
    readLines(handleLine);
    semaphore.release();
}

}  // namespace

void readLines(const std::function<void(std::string& line)>& onLine) {
    std::string buffer;
    std::string line;
    size_t scanned = 0;
    char chunk[65536];
    bool atEnd = false;
    for (;;) {
        size_t lf = buffer.find('\n', scanned);
        if (lf == std::string::npos && !atEnd) {
            scanned = buffer.size();
            size_t n = os::readInput(chunk, sizeof chunk);
            if (n == 0) atEnd = true;  // a read error counts as the end
            else buffer.append(chunk, n);
            continue;
        }
        if (lf == std::string::npos) {
            if (buffer.empty()) break;
            line.swap(buffer);
            buffer.clear();
        } else {
            line.assign(buffer, 0, lf + 1);
            buffer.erase(0, lf + 1);
        }
        scanned = 0;
        onLine(line);
        // A huge line leaves huge buffers: give the memory back.
        if (line.capacity() > (1u << 20)) {
            std::string().swap(line);
            buffer.shrink_to_fit();
            os::giveMemoryBack();
        }
    }
}

Json parseLine(std::string& line, LineMends* mends) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // NUL is never valid JSON text, wherever it stands.
    if (line.find('\0') != std::string::npos) return Json(Json::value_t::discarded);
    sanitizeUtf8(line);
    if (!shallow(line)) return Json(Json::value_t::discarded);
    // Lone surrogate escapes and numbers beyond the double range are read
    // leniently, for every caller.
    LineMends ignored;
    mendLine(line, mends ? *mends : ignored);
    return Json::parse(line, nullptr, false);
}

void handleLine(std::string& line) {
    LineMends mends;
    Json request = parseLine(line, &mends);
    if (request.is_discarded() || !request.is_object()) return;
    // Typed text goes with its lone surrogates as they were sent.
    if (mends.text && request.value("op", Json()) == "type" && request["text"].is_string())
        request["text"] = *mends.text;
    handle(request, mends.idText);
}

void startUp() {
    out = os::standardOutput();
    source = platform::CGEventSourceCreate(platform::kCGEventSourceStateCombinedSessionState);
    KEYCODES = keycodeTable();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void agentMain() {
    // A closed output must show as a failed write, not kill us mid-request.
    os::ignoreBrokenPipes();
    // The reader thread's memory then comes from the one arena whose free
    // top can be given back after a huge line.
    os::useOneMemoryArena();
    startUp();
    std::thread(readRequests).detach();
    std::thread([] {
        semaphore.acquire();
        os::exitNow(0);
    }).detach();
    platform::runMainRunLoop();
}
