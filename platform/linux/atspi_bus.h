// The accessibility bus as the lookups use it: one connection, a time budget
// per lookup, and calls issued together and then waited for.
//
// Nothing here knows about the window system: the desktop tells where the
// bus is (linux.h).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ax {

using Clock = std::chrono::steady_clock;

// How long one accessibility lookup may take in all, connecting included.
constexpr std::chrono::milliseconds lookupBudget{2000};
// How long one application may take to answer one call.
constexpr std::chrono::milliseconds callTimeout{1500};
// How long an application that let a call time out is left alone.
constexpr std::chrono::milliseconds quietAfterTimeout{3000};

struct Object {
    std::string bus;
    std::string path;
    bool operator==(const Object&) const = default;
};

// What an element lookup in a window went through: the objects the search
// stepped through from the window down, the children it compared by their
// extents, and what it reported.
struct Trail {
    std::vector<Object> steps;                    // the window first
    // The steps where the children were compared by their extents, with
    // those children.
    std::vector<std::pair<Object, std::vector<Object>>> compared;
    std::optional<Object> reported;
    std::optional<Object> labeller;               // the reported element's label
};

// What earlier lookups saw of an object: only to choose what a later lookup
// asks ahead, never reported. Its extents are counted as its toolkit counts
// them (from the screen or from its window).
struct Hint {
    std::optional<uint32_t> role;
    bool hasBox = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<Object> below;  // children searches went to or compared, in the application's order
    bool compared = false;      // its children were compared by their extents
    std::optional<Object> labeller;
    std::optional<Object> reported;  // what a search that ended here reported (it or its parent)
    bool holds(int px, int py) const { return hasBox && px >= x && px < x + width && py >= y && py < y + height; }
};

// What an application's toolkit does its own way.
struct Toolkit {
    bool known = false;
    bool windowCoordinates = false;  // extents and hit tests count from the window, whatever is asked
    bool onlyMultiLineMarked = false;  // one-line edits carry no single-line state
    // Answers GetAll with an accessible's properties. Qt 5 reads a second
    // argument that GetAll does not have (and may crash on it).
    bool getAll = false;
};

// One call's outcome; shared with the callback, which may come after the
// waiter gave up.
struct Slot {
    std::string destination;
    GVariant* reply = nullptr;
    bool done = false;
    bool unknownMethod = false;  // the object lacks the method or interface
    const char* method = "";     // for the trace
    Clock::time_point issued, answered;
    ~Slot() {
        if (reply) g_variant_unref(reply);
    }
};

// Calls issued at once and collected together.
class Batch {
public:
    // Issues the call now (parameters are sunk); its index.
    size_t add(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType);
    // Waits until every call answered or the budget ran out; true when every
    // call answered (well or with an error).
    bool run();
    // The reply of a call, or null when it failed.
    GVariant* reply(size_t index) const { return slots_[index]->reply; }
    bool unknownMethod(size_t index) const { return slots_[index]->unknownMethod; }
    size_t size() const { return slots_.size(); }

private:
    std::vector<std::shared_ptr<Slot>> slots_;
};

// The connection to the accessibility bus and what is remembered about the
// applications on it. One per process.
class Bus {
public:
    static Bus& shared();

    // A lookup's budget: begun by the outermost lookup in progress, ended
    // with it. A request makes one lookup (the element at a point, or the
    // focused element, read with its record), so this is the request's
    // budget. Calls made outside any lookup get a budget of their own.
    void beginLookup(const char* what = "");
    void endLookup();
    // With DESKHAND_AX_TRACE naming a file, each lookup appends a line there:
    // what it was, its waits on the bus with the calls each carried and when
    // each ended, the marks it passed, and its time. For measuring only.
    bool tracing() const { return trace_ != nullptr; }
    void mark(const char* what);
    void traceWait(const std::vector<std::shared_ptr<Slot>>& slots);
    // Time left of the budget, none once spent.
    std::chrono::milliseconds left() const;
    bool spent() const { return left().count() <= 0; }

    // Connects when there is no connection (under the budget); false while
    // there is no bus.
    bool connected();
    GDBusConnection* connection() const { return connection_; }
    GMainContext* context() const { return context_; }
    GCancellable* cancellable() const { return cancellable_; }

    // Handles the signals and late replies that have arrived.
    void dispatch();

    // An application that let a call time out is skipped for a while.
    bool quiet(const std::string& name) const;
    void timedOut(const std::string& name);

    // Remembered per bus name (a unique name is never reused on a bus, and
    // everything is forgotten on reconnection).
    std::map<std::string, int32_t> pids;
    std::map<std::string, Object> lastFocused;
    std::map<std::string, Toolkit> toolkits;
    std::map<std::string, bool> lacksCollection;
    int32_t lastPointedPid = 0;  // the owner of the window at the last element lookup's point
    // The window the last element lookup searched, where its client window
    // lay then, and whether the lookup before searched it too.
    struct Searched {
        Object window;
        int clientX = 0, clientY = 0;
        bool again = false;
    };
    std::optional<Searched> lastSearched;
    // The windows of the application an element lookup last compared, with
    // its process.
    std::pair<int32_t, std::vector<Object>> lastWindows;
    // What earlier lookups saw, by bus name and path.
    std::map<std::pair<std::string, std::string>, Hint> hints;

private:
    Bus();
    bool connectTo(const std::string& address, bool messageBus, GDBusConnection** into);
    std::string addressFromSession();
    void forget();
    void followFocus();
    void turnOnAccessibility();

    GMainContext* context_;
    GCancellable* cancellable_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    unsigned focusSubscription_ = 0;
    int lookups_ = 0;
    Clock::time_point deadline_;
    Clock::time_point began_;
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> trace_;
    std::string traced_;
    std::map<std::string, Clock::time_point> quietUntil_;
};

// Starts a lookup's budget unless one is running, for as long as it lives.
class LookupScope {
public:
    explicit LookupScope(const char* what = "") { Bus::shared().beginLookup(what); }
    ~LookupScope() { Bus::shared().endLookup(); }
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;
};

}  // namespace platform::ax
