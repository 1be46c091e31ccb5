#include "support/xserver.h"

#include <csignal>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

XServer::XServer(const Options& options) {
    // -displayfd: Xvfb picks a free display number and tells it on stdout, so
    // tests running side by side never share a server. -noreset keeps the
    // monitors set up when the last client leaves.
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-noreset",
        "-nolisten", "tcp", "-ac", "+extension", "COMPOSITE", "+extension", "RANDR"});
    xvfb_->closeStdin();
    auto number = xvfb_->readLine(std::chrono::seconds(30));
    if (!number || number->empty()) {
        ADD_FAILURE() << "Xvfb did not start: " << xvfb_->stderrText();
        return;
    }
    display_ = ":" + *number;

    if (options.dbus) {
        dbus_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
            options.busDataDirs.empty() ? Env{{"DISPLAY", display_}}
                                        : Env{{"DISPLAY", display_}, {"XDG_DATA_DIRS", options.busDataDirs}});
        dbus_->closeStdin();
        auto address = dbus_->readLine(std::chrono::seconds(30));
        if (!address) ADD_FAILURE() << "dbus-daemon did not start: " << dbus_->stderrText();
        else busAddress_ = *address;
    }
    if (options.windowManager) {
        spawn("exec openbox --sm-disable");
        // The window manager is up once it has announced itself on the root.
        for (int i = 0; i < 1000; ++i) {
            std::string check = run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", false);
            if (check.find("window id") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

XServer::~XServer() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        (*it)->kill(SIGTERM);
        if ((*it)->wait(std::chrono::seconds(5)) < 0) (*it)->kill(SIGKILL);
    }
    clients_.clear();
    if (dbus_) dbus_->kill(SIGTERM);
    if (xvfb_) {
        xvfb_->kill(SIGTERM);
        if (xvfb_->wait(std::chrono::seconds(10)) < 0) xvfb_->kill(SIGKILL);
    }
}

void XServer::stopBus() {
    if (!dbus_) return;
    dbus_->kill(SIGTERM);
    dbus_->wait();
}

Env XServer::env() const {
    Env env{{"DISPLAY", display_}, {"NO_AT_BRIDGE", std::nullopt}, {"GTK_A11Y", std::nullopt},
            {"XAUTHORITY", std::nullopt}};
    if (!busAddress_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
    else env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    return env;
}

std::string XServer::run(const std::string& command, bool mustSucceed) const {
    return testing_support::run(command, env(), mustSucceed);
}

Child& XServer::spawn(const std::string& command) {
    clients_.push_back(std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", command}, env()));
    clients_.back()->closeStdin();
    return *clients_.back();
}

pid_t XServer::busPid() const { return dbus_ ? dbus_->pid() : -1; }

bool XServer::startAccessibilityBus() const {
    run("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress "
        ">/dev/null");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (run("xprop -root AT_SPI_BUS 2>/dev/null", false).find("unix:") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::unique_ptr<Child> XServer::agent() const {
    return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN}, env());
}

void XServer::setMonitors(const std::vector<Monitor>& monitors) {
    std::string command;
    for (const auto& m : monitors) {
        // Sizes in millimetres only matter for DPI; 96 DPI here.
        command += "xrandr --setmonitor '" + std::string(m.primary ? "*" : "") + m.name + "' " +
                   std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) + "x" +
                   std::to_string(m.height) + "/" + std::to_string(m.height * 254 / 960) + "+" +
                   std::to_string(m.x) + "+" + std::to_string(m.y) + " none && ";
    }
    // Turning the output off drops its automatic monitor; xrandr then fails to
    // shrink the screen, which is what we want.
    command += "(xrandr --output screen --off 2>/dev/null || true)";
    run(command);
}

unsigned long XServer::waitForWindow(const std::string& name, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        // Only a mapped window counts: one that is still being set up is not
        // on screen yet.
        std::string id = run("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -1", false);
        if (!id.empty()) return std::stoul(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace testing_support
