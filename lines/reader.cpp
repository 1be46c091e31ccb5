#include "lines/reader.h"

#include "lines/mend.h"
#include "platform/process.h"
#include "text/text.h"

namespace {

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
