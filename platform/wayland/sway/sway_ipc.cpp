// sway's IPC: one short connection per request.
#include "platform/wayland/sway/sway_ipc.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

// The i3-ipc frame is this magic, then a 32-bit payload length and a 32-bit message type in the
// host's byte order, then the payload.
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The i3-ipc message type of get_tree.
constexpr uint32_t getTree = 4;
// sway answers at once; a compositor that stalls longer is as good as gone.
constexpr std::chrono::milliseconds replyDeadline{2000};
// A tree larger than this is no tree.
constexpr uint32_t maxReply = 64u << 20;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        // A failed socket() leaves -1, which is not closed.
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads exactly n bytes before the deadline.
bool readAll(int fd, char* into, size_t n, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        // Each pass waits only for what is left of the shared deadline, so a stream of small reads
        // can't stretch the whole read past it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        // A poll interrupted by a signal is retried with the time that remains.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t got = ::recv(fd, into, n, 0);
        if (got < 0 && errno == EINTR) continue;
        // recv returning 0 means the peer closed before n bytes came.
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the send rather than raise SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Members read only when they have the expected type: a tree of another
// shape gives defaults, never an exception.
CGRect rect(const nlohmann::json& node, const char* key) {
    // A missing or non-object rectangle, or a non-numeric side, gives 0.
    auto r = node.find(key);
    if (r == node.end() || !r->is_object()) return {};
    auto num = [&](const char* k) {
        auto v = r->find(k);
        return v != r->end() && v->is_number() ? v->get<double>() : 0.0;
    };
    return {num("x"), num("y"), num("width"), num("height")};
}

bool flag(const nlohmann::json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_boolean() && it->get<bool>();
}

int64_t integer(const nlohmann::json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string text(const nlohmann::json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Containers carry none of these keys; views carry at least one.
bool isView(const nlohmann::json& node) { return node.contains("pid") || node.contains("app_id") || node.contains("window_properties"); }

SwayWindow window(const nlohmann::json& node) {
    SwayWindow w;
    int64_t pid = integer(node, "pid");
    // A pid of 0 or below, or one beyond int32_t, becomes 0, the "unknown owner" value.
    w.pid = pid > 0 && pid <= INT32_MAX ? int32_t(pid) : 0;
    w.bounds = rect(node, "rect");
    CGRect inner = rect(node, "window_rect");
    // window_rect is relative to the container. With bounds.x = 100 and window_rect.x = 2,
    // content.x is 102.
    w.content = {w.bounds.x + inner.x, w.bounds.y + inner.y, inner.width, inner.height};
    // The window's geometry lies this far into its surface.
    CGRect geometry = rect(node, "geometry");
    // Continuing that example, a geometry.x of 10 gives surface.x = 92.
    w.surface = {w.content.x - geometry.x, w.content.y - geometry.y};
    w.focused = flag(node, "focused");
    w.appId = text(node, "app_id");
    w.title = text(node, "name");
    if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
        w.windowClass = text(*props, "class");
        w.windowInstance = text(*props, "instance");
    }
    w.xwayland = text(node, "shell") == "xwayland";
    return w;
}

// The views under a node, front to back: its floating children from the top
// of their stack down, then its tiled children.
void collect(const nlohmann::json& node, std::vector<SwayWindow>& out, std::vector<SwayWindow>& fullscreen) {
    if (isView(node)) {
        // An invisible view is dropped; a container is still walked.
        if (!flag(node, "visible")) return;
        SwayWindow w = window(node);
        // Fullscreen views are kept apart so that swayWindows can put them in front of everything
        // else on their output.
        if (integer(node, "fullscreen_mode") != 0) fullscreen.push_back(w);
        else out.push_back(w);
        return;
    }
    if (auto floating = node.find("floating_nodes"); floating != node.end() && floating->is_array())
        for (auto it = floating->rbegin(); it != floating->rend(); ++it)
            if (it->is_object()) collect(*it, out, fullscreen);
    if (auto nodes = node.find("nodes"); nodes != node.end() && nodes->is_array())
        for (const auto& child : *nodes)
            if (child.is_object()) collect(child, out, fullscreen);
}

}  // namespace

std::optional<nlohmann::json> swayRequest(uint32_t type, const std::string& payload) {
    const char* path = std::getenv("SWAYSOCK");
    // No sway to ask when SWAYSOCK is unset or empty.
    if (!path || !*path) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating NUL.
    if (std::strlen(path) >= sizeof addr.sun_path) return std::nullopt;
    std::strcpy(addr.sun_path, path);
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0 || ::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;

    std::string message(magic, sizeof magic);
    uint32_t header[2] = {uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    if (!sendAll(s.fd(), message)) return std::nullopt;

    // One deadline covers both the header and the body.
    auto deadline = std::chrono::steady_clock::now() + replyDeadline;
    char head[sizeof magic + sizeof header];
    if (!readAll(s.fd(), head, sizeof head, deadline) || std::memcmp(head, magic, sizeof magic) != 0)
        return std::nullopt;
    std::memcpy(header, head + sizeof magic, sizeof header);
    // Rejects replies over maxReply and replies to a different request type.
    if (header[0] > maxReply || header[1] != type) return std::nullopt;
    std::string body(header[0], '\0');
    // An empty body reads at once, and the empty text then fails to parse.
    if (!readAll(s.fd(), body.data(), body.size(), deadline)) return std::nullopt;
    auto reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded()) return std::nullopt;
    return reply;
}

std::vector<SwayWindow> swayWindows(const nlohmann::json& tree) {
    std::vector<SwayWindow> result;
    auto outputs = tree.find("nodes");
    if (outputs == tree.end() || !outputs->is_array()) return result;
    for (const auto& output : *outputs) {
        // sway's "__i3" output holds the scratchpad, whose windows aren't shown.
        if (!output.is_object() || text(output, "name") == "__i3") continue;  // the scratchpad: hidden windows
        std::vector<SwayWindow> windows, fullscreen;
        collect(output, windows, fullscreen);
        // Each output's fullscreen views go first, then the rest in collect's order; outputs
        // follow in the tree's order.
        result.insert(result.end(), fullscreen.begin(), fullscreen.end());
        result.insert(result.end(), windows.begin(), windows.end());
    }
    return result;
}

std::optional<std::vector<SwayWindow>> swayWindows() {
    auto tree = swayRequest(getTree);
    // A reply that isn't a JSON object is treated like no sway.
    if (!tree || !tree->is_object()) return std::nullopt;
    return swayWindows(*tree);
}

}  // namespace platform::wayland
