#include "lines/lines.h"

#include <cstdio>
#include <semaphore>
#include <thread>

#include "lines/mend.h"
#include "lines/reader.h"
#include "lines/reply_line.h"
#include "platform/process.h"

void answer(Agent& agent, int out, const Json& request, const std::string& idText) {
    static const Json none;
    const Json* id = member(request, "id");
    writeReply(out, handle(agent, request), id ? *id : none, idText);
}

void handleLine(Agent& agent, int out, std::string& line) {
    LineMends mends;
    Json request = parseLine(line, &mends);
    if (request.is_discarded() || !request.is_object()) return;
    // Typed text goes with its lone surrogates as they were sent.
    if (mends.text && request.value("op", Json()) == "type" && request["text"].is_string())
        request["text"] = *mends.text;
    answer(agent, out, request, mends.idText);
}

void linesMain() {
    // A closed output must show as a failed write, not kill us mid-request.
    os::ignoreBrokenPipes();
    // The reader thread's memory then comes from the one arena whose free
    // top can be given back after a huge line.
    os::useOneMemoryArena();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Agent agent = startAgent();
    int out = os::standardOutput();
    std::binary_semaphore ended(0);
    // Requests are read and answered one at a time; the main thread runs the
    // platform's loop.
    std::thread([&] {
        readLines([&](std::string& line) { handleLine(agent, out, line); });
        ended.release();
    }).detach();
    std::thread([&] {
        ended.acquire();
        os::exitNow(0);
    }).detach();
    platform::runMainRunLoop();
}
