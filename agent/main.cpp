// deskhand: the agent on this machine's desktop.
//
//   deskhand [--backend NAME] [--mcp]    NAME also from DESKHAND_BACKEND
//   deskhand --version | --help
//
// With --mcp it is an MCP server instead of speaking JSON lines; built as
// deskhand-mcp (DESKHAND_MCP), it is one without the flag.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "lines/lines.h"
#include "mcp/mcp.h"
#include "platform/backends.h"
#include "platform/process.h"
#ifdef _WIN32
#include "platform/win32/none.h"
#else
#include "platform/linux/none.h"
#endif
#ifdef DESKHAND_WITH_WINDOWS
#include "platform/windows/win.h"
#endif
#ifdef DESKHAND_WITH_X11
#include "platform/x11/x11_backend.h"
#endif
#ifdef DESKHAND_WITH_WAYLAND
#include "platform/kde/kde.h"
#include "platform/wayland/wlr/wlr_backend.h"
#endif
#ifdef DESKHAND_WITH_GNOME
#include "platform/gnome/gnome_backend.h"
#endif

namespace {

// Every backend built in, in order of preference when none is named: a
// Wayland backend goes first (it is available only in a Wayland session),
// then X11, then no desktop at all.
std::vector<platform::BackendChoice> builtIn() {
    std::vector<platform::BackendChoice> choices;
#if defined(DESKHAND_WITH_WAYLAND) || defined(DESKHAND_WITH_GNOME)
    std::vector<platform::BackendChoice> wayland;
#ifdef DESKHAND_WITH_WAYLAND
    wayland.push_back(platform::wayland::wlrootsChoice());
    wayland.push_back(platform::kde::choice());
#endif
#ifdef DESKHAND_WITH_GNOME
    wayland.push_back(platform::gnome::choice());
#endif
#ifdef DESKHAND_WITH_WAYLAND
    choices.push_back(platform::waylandFamily(std::move(wayland), platform::wayland::session));
#else
    choices.push_back(platform::waylandFamily(std::move(wayland)));
#endif
#endif
#ifdef DESKHAND_WITH_X11
    choices.push_back(x11::choice());
#endif
#ifdef DESKHAND_WITH_WINDOWS
    choices.push_back(win::choice());
#endif
#ifdef _WIN32
    choices.push_back(win32::noDesktopChoice());
#else
    choices.push_back(lnx::noDesktopChoice());
#endif
    return choices;
}

void help(const std::vector<platform::BackendChoice>& choices) {
    std::printf("usage: deskhand [--backend NAME] [--mcp] | --version | --help\n"
                "Answers JSON requests, one a line on standard input, one reply a line on standard output;\n"
                "with --mcp (or as deskhand-mcp), MCP messages instead: the operations as tools.\n"
                "The backend is NAME (or DESKHAND_BACKEND); otherwise Wayland in a Wayland session when one is\n"
                "built in, else X11 when DISPLAY reaches a server, else none. \"wayland\" picks the Wayland\n"
                "backend that fits the compositor; each one can be named too. Backends built in:\n");
    for (const auto& choice : choices) {
        std::printf("  %-8s %s\n", choice.name, choice.summary);
        for (const auto& member : choice.members) std::printf("    %-8s %s\n", member.name, member.summary);
    }
}

[[noreturn]] void refuse(const std::string& message) {
    std::fprintf(stderr, "deskhand: %s\n", message.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<platform::BackendChoice> choices = builtIn();
    std::string requested;
    bool named = false;
#ifdef DESKHAND_MCP
    bool mcp = true;
#else
    bool mcp = false;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            std::string names;
            for (const auto& choice : choices) names += (names.empty() ? "" : " ") + std::string(choice.name);
            std::printf("deskhand %s (protocol %s)\nbackends: %s\n", DESKHAND_RELEASE, VERSION.c_str(), names.c_str());
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            help(choices);
            return 0;
        }
        if (arg == "--mcp") {
            mcp = true;
        } else if (arg == "--backend" && i + 1 < argc) {
            requested = argv[++i];
            named = true;
        } else if (arg.starts_with("--backend=")) {
            requested = arg.substr(10);
            named = true;
        } else {
            refuse("unexpected argument (usage: deskhand [--backend NAME] [--mcp] | --version | --help)");
        }
    }
    if (!named)
        if (const char* name = std::getenv("DESKHAND_BACKEND")) requested = name;
    if (named && requested.empty()) refuse("--backend needs a name");

    // Refused before any request is read, on the real standard error.
    platform::Selection selection = platform::selectBackend(choices, requested);
    if (!selection.choice) refuse(selection.error);
    const platform::Backend& backend = selection.choice->connect();
    if (const char* missing = platform::missingOperation(backend))
        refuse(std::string("backend \"") + backend.name + "\" lacks " + missing);
    platform::connect(backend);

    // Standard error stays silent whatever a system library might print.
    os::silenceStandardError();
    if (mcp) mcpMain();
    linesMain();
}
