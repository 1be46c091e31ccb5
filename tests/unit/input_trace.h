// The input tests' view of the trace: every posted event and pause as one
// short line, so a whole sequence compares as a transcript.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

class InputTest : public SimTest {
protected:
    // The events and pauses of the trace, one line each:
    //   pause 30
    //   mouse 5 (5.0,6.0) button 0 [click 1]
    //   scroll units 1 count 2 wheels -2 3 0
    //   key down 8 [flags 0x100000] / key up 8 …
    //   text down [104,101] / text up [104,101]
    // Every posted event must carry EVENT_TAG, and have come from the shared
    // source when there is one.
    std::vector<std::string> transcript(bool withSource = true) {
        std::vector<std::string> lines;
        for (const auto& line : sim::traceLog()) {
            if (line["call"] == "usleep") {
                lines.push_back("pause " + std::to_string(line["us"].get<uint32_t>() / 1000));
                continue;
            }
            if (line["call"] != "CGEventPost") continue;
            EXPECT_EQ(line["tap"], 0) << line.dump();
            EXPECT_EQ(line["fields"]["42"], EVENT_TAG) << line.dump();
            EXPECT_EQ(line["source"], withSource) << line.dump();
            for (const auto& [field, value] : line["fields"].items())
                EXPECT_TRUE(field == "1" || field == "42") << line.dump();
            std::string kind = line["kind"];
            std::string text;
            if (kind == "mouse") {
                EXPECT_FALSE(line.contains("flags")) << line.dump();
                text = "mouse " + line["type"].dump() + " (" + line["x"].dump() + "," + line["y"].dump() +
                       ") button " + line["button"].dump();
                if (line["fields"].contains("1")) text += " click " + line["fields"]["1"].dump();
            } else if (kind == "scroll") {
                const auto& w = line["wheels"];
                text = "scroll units " + line["units"].dump() + " count " + line["count"].dump() +
                       " wheels " + w[0].dump() + " " + w[1].dump() + " " + w[2].dump();
            } else if (kind == "keyboard") {
                std::string dir = line["down"].get<bool>() ? "down" : "up";
                EXPECT_EQ(line["type"], line["down"].get<bool>() ? 10 : 11) << line.dump();
                if (line.contains("unicode")) {
                    EXPECT_EQ(line["key"], 0) << line.dump();
                    EXPECT_FALSE(line.contains("flags")) << line.dump();
                    text = "text " + dir + " " + line["unicode"].dump();
                } else {
                    text = "key " + dir + " " + line["key"].dump();
                    if (line.contains("flags")) {
                        char hex[32];
                        std::snprintf(hex, sizeof hex, "%#llx",
                                      static_cast<unsigned long long>(line["flags"].get<uint64_t>()));
                        text += std::string(" flags ") + (line["flags"] == 0 ? "0" : hex);
                    }
                }
            } else {
                ADD_FAILURE() << "unknown event kind: " << line.dump();
            }
            lines.push_back(text);
        }
        return lines;
    }

    // Forgets the trace and the clock so far.
    void clear() {
        sim::traceLog().clear();
        sim::clockMicroseconds = 0;
    }

    // Only the posted events.
    std::vector<sim::OrderedJson> posted() { return calls("CGEventPost"); }

    // The virtual milliseconds the pauses took.
    double pausedMs() const { return sim::clockMicroseconds / 1000.0; }

    // Answers the request and expects exactly {id, ok: true}.
    void expectOk(const Json& req) {
        Json reply = request(req);
        EXPECT_EQ(reply, (Json{{"id", req.value("id", Json())}, {"ok", true}})) << req.dump();
    }
};
