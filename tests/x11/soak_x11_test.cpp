// Mixed requests on an X11 desktop (openbox, a D-Bus session, a GTK window):
// every request answered once and in order, resident memory flat after
// warm-up, and no file descriptor, shared-memory segment or X resource left
// behind. make test runs 2,000; DESKHAND_X11_SOAK_REQUESTS asks for more
// (make soak: 20,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "process/soak_requests.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

// Shared-memory segments the process created (ipcs -m -p: shmid owner cpid lpid).
int sharedSegments(pid_t pid) {
    std::istringstream table(run("ipcs -m -p"));
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string shmid, owner;
        long cpid = 0;
        if (fields >> shmid >> owner >> cpid && cpid == pid) ++count;
    }
    return count;
}

// The X resources the process's clients hold, by kind, as the server counts
// them (X-Resource extension); "clients" is the number of its connections.
std::map<std::string, long> xResources(const XServer& x, pid_t pid) {
    std::map<std::string, long> counts;
    Display* dpy = XOpenDisplay(x.display().c_str());
    if (!dpy) return counts;
    XResClientIdSpec query{None, XRES_CLIENT_ID_PID_MASK};
    long clients = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &query, &clients, &ids) == Success) {
        for (long i = 0; i < clients; ++i) {
            if (XResGetClientPid(&ids[i]) != pid) continue;
            ++counts["clients"];
            int kinds = 0;
            XResType* types = nullptr;
            // The resource base of a client is its id with the low bits clear.
            const auto& [asked, length, value] = ids[i];
            XID base = asked.client & ~0x1fffffUL;
            if (!XResQueryClientResources(dpy, base, &kinds, &types)) continue;
            for (int k = 0; k < kinds; ++k) {
                char* name = XGetAtomName(dpy, types[k].resource_type);
                counts[name ? name : "?"] += types[k].count;
                if (name) XFree(name);
            }
            XFree(types);
        }
        XResClientIdsDestroy(clients, ids);
    }
    XCloseDisplay(dpy);
    return counts;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n  ") + line;
    return text;
}

std::string show(const std::map<std::string, long>& counts) {
    std::string text;
    for (const auto& [kind, n] : counts) text += " " + kind + "=" + std::to_string(n);
    return text;
}

TEST(Soak, X11Desktop) {
    const char* wanted = std::getenv("DESKHAND_X11_SOAK_REQUESTS");
    const int64_t count = wanted ? std::atoll(wanted) : 2000;
    const int64_t every = count / 10;
    XServer x({.width = 800, .height = 600, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py");
    ASSERT_NE(x.waitForWindow("deskhand form"), 0u);
    auto agent = x.agent();
    ASSERT_EQ(agent->request({{"id", "warm"}, {"op", "ping"}})["ok"], true);

    soak::Options options;
    options.width = 800;
    options.height = 600;
    soak::Traffic traffic(options);
    std::map<int64_t, long> rss;
    auto sample = [&](int64_t answered) { rss[answered] = residentKilobytes(agent->pid()); };
    soak::run(*agent, traffic, 2 * every, every, sample);
    // Taken after warm-up, with every request answered: caches, the capture
    // segment and the accessibility connection exist by then, and no request
    // holds a file of its own (a launch's pipe, a directory being read).
    const auto files = soak::openFileList(agent->pid());
    const int segments = sharedSegments(agent->pid());
    auto resources = xResources(x, agent->pid());
    soak::run(*agent, traffic, count, every, sample, 2 * every);
    std::string curve;
    for (const auto& [answered, kb] : rss) curve += " " + std::to_string(answered) + ":" + std::to_string(kb);
    const auto filesNow = soak::openFileList(agent->pid());
    auto resourcesNow = xResources(x, agent->pid());
    std::printf("resident kB after n requests:%s\nfds %zu -> %zu, shm segments %d -> %d\nX resources%s ->%s\n",
                curve.c_str(), files.size(), filesNow.size(), segments, sharedSegments(agent->pid()),
                show(resources).c_str(), show(resourcesNow).c_str());
#if !defined(__SANITIZE_ADDRESS__)
    long settled = rss.at(2 * every);
    for (const auto& [answered, kb] : rss) {
        if (answered > 2 * every) {
            EXPECT_LE(kb, settled + 2048) << "after " << answered << ":" << curve;
        }
    }
#endif
    EXPECT_EQ(filesNow.size(), files.size())
        << "after warm-up:\n  " << join(files) << "\nat the end:\n  " << join(filesNow);
    EXPECT_EQ(sharedSegments(agent->pid()), segments);
    EXPECT_GE(resourcesNow["clients"], 1) << "the server knows no client of the agent";
    for (const auto& [kind, n] : resourcesNow) EXPECT_LE(n, resources[kind] + 2) << kind;
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

}  // namespace
