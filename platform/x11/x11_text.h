// Typed text on X11, shared by its parts: character decoding
// (x11_characters.cpp), keymap search (x11_keymap.cpp), the bindings of
// spare keys with their root-window record and restorer (x11_bindings.cpp),
// the read checks that tell when the client has read the keys
// (x11_pings.cpp), the keymap kept between chunks (x11_keymap_cache.cpp)
// and the typist (x11_typist.cpp).
#pragma once

#include <X11/XKBlib.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/binding_policy.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keymap.h"

namespace x11 {

using Clock = std::chrono::steady_clock;
using lnx::Level;
using std::chrono::milliseconds;

// ---- Characters (x11_characters.cpp) ----------------------------------------------

// The character a keymap symbol types, with the keys for Return, Tab,
// BackSpace and Escape standing for their control characters.
uint32_t keysymCharacter(KeySym keysym);
// The keysym a spare keycode is bound to for a character.
KeySym bindingKeysym(uint32_t c);

// ---- Keymap search (x11_keymap.cpp) ------------------------------------------------

// One keystroke: the group to lock for it (-1: the active one), the
// modifier keys to hold, then the key.
struct Stroke {
    unsigned keycode = 0;
    std::vector<unsigned> modifiers;
    int group = -1;
    bool anyGroup = false;  // every group shows the key's symbol
};

// The modifier keys that select shift levels, and their modifier bits.
struct LevelKeys {
    unsigned shift = 0, shiftMask = 0;
    unsigned level3 = 0, level3Mask = 0;
};

LevelKeys levelKeys(XkbDescPtr xkb, int group);

// How each wanted character is typed from the keymap as it is, keys in
// `skip` aside: by a key of the active group if one has it, else of another
// group; with the fewest modifier presses. Characters no key types are absent.
std::unordered_map<uint32_t, Stroke> keymapStrokes(XkbDescPtr xkb, const XkbStateRec& state,
                                                   const std::vector<uint32_t>& wanted,
                                                   const std::set<unsigned>& skip);

// How bound keys are laid out: their key type, its number of levels, and
// the modifier keys that select each level. With Shift and a Level3 key the
// four levels of FOUR_LEVEL give each spare keycode four characters.
struct Layout {
    int type = XkbOneLevelIndex;
    int levels = 1;
    std::vector<std::vector<unsigned>> modifiers = {{}};
    bool operator==(const Layout&) const = default;
};

// The layout bound keys get in the keymap with this state.
Layout layoutFor(XkbDescPtr xkb, const XkbStateRec& state);

// ---- Read checks (x11_pings.cpp) ------------------------------------------------

// How long a client may go without answering any read check before we stop
// waiting for it and go on as if it had answered, until it answers again;
// while its process keeps using the processor, it is working through its
// keys however slowly, and is waited for up to workingTimeout. A frozen
// client costs this much once.
constexpr milliseconds pingTimeout{15000};
constexpr std::chrono::seconds workingTimeout{60};

// How long a client that has never answered the resource editor's check
// gets for its first answer before we take it for one that can't answer
// (it isn't built on the Athena widgets). Such a client costs this much
// once a minute, and only when typing must rebind a level.
constexpr milliseconds firstAnswerTimeout{5000};

// The most keys a client that answers checks may still have to read before
// we send more. Qt reads every event it has queued and only then handles
// their keys, so how much it has queued decides how long it goes without
// answering: with the machine loaded three times over and no such limit, a
// Qt line edit holding thousands of characters went 18 s without an answer.
constexpr uint64_t keysInFlight = 32;

// Read checks: a message the focused client answers when its event loop
// gets to it, after it has looked up every key event before it, so the
// answer proves those lookups are done and the levels may change. Sent on
// the connection that sends the keys, after them:
// - to clients that list _NET_WM_PING in WM_PROTOCOLS, the window
//   manager's ping; the answer comes back to the root window;
// - to other clients (xterm, any Athena-based Xt client), the resource
//   editor's request ("Editres"): the client asks for a selection of ours,
//   and our refusal costs it nothing.
// A connection of our own watches for the answers while bindings last.
// Only under the input layer's lock.
struct Pings {
    struct Closer {
        void operator()(Display* dpy) const;
    };
    std::unique_ptr<Display, Closer> watch;  // selects (Sub)StructureNotify on the root
    Window owner = None;                     // the watch's window that owns `selection`
    Atom protocols = None, ping = None, editres = None, selection = None;
    uint64_t sent = 0;  // the last check's serial
    struct Pending {
        Window window;
        Clock::time_point deadline;
        uint64_t keys;  // keys sent before it
        bool byPing;    // else the resource editor's request
    };
    std::map<uint64_t, Pending> pending;  // unanswered checks by serial
    uint64_t keysSent = 0, keysRead = 0;  // keys sent, and read as the answers show
    std::set<Window> silent;              // gave no answer for pingTimeout: not waited for until they answer
    std::set<Window> answering;           // resource editor checks answered
    std::map<Window, Clock::time_point> mute;  // never answered a resource editor check, as of then
    // What shows whether a client is still at work: its process (local
    // clients only) and the processor time it had used when last looked at.
    struct Reader {
        pid_t pid = 0;
        uint64_t used = 0;
        Clock::time_point lookedAt, heardAt;  // heardAt: its last answer, or the first check
    };
    std::map<Window, Reader> readers;
    Window focus = None, target = None;  // the focus window last seen, and whom to ask for it
    bool byPing = false;                 // the target answers the ping

    // The window to ask for the keys typed now with the keyboard focus on
    // `focus`: the focused client's top-level when it lists any protocols
    // in WM_PROTOCOLS (asked by ping when it lists _NET_WM_PING, else by
    // the resource editor's request); None otherwise.
    Window targetFor(Display* dpy, Window focus);
    // Sends a check after the keys sent on dpy so far; its serial, or 0
    // when there is nobody to ask.
    uint64_t send(Display* dpy, const std::string& displayName, Window target);
    // True once the check was answered or given up on (0: no check).
    bool answered(uint64_t serial);
    // Waits until the check was answered or given up on, or giveUpAt.
    void await(uint64_t serial, Clock::time_point giveUpAt = Clock::time_point::max());
    // Waits while the client has more than keysInFlight keys still to read.
    void keepUp();
    // True when no check is waiting for an answer.
    bool settled();
    // Stops watching and forgets whom to ask; checks still waiting are
    // given up on. What clients can answer is kept: `forget` drops it when
    // the display changes.
    void close();
    void forget();

private:
    bool openWatch(const std::string& displayName);
    void readAnswers();
    void answer(Window from, uint64_t serial);
    bool isMute(Window window) const;
    // True when checks sent this way are known to get answers from window.
    bool answers(Window window, bool byPing) const;
    // True when the client's process used the processor since last looked at.
    bool working(Reader& reader, Clock::time_point now);
};

// ---- Bindings (x11_bindings.cpp) ---------------------------------------------------

// What the agent has bound, on the display named. Only under the input
// layer's lock. It outlives the connection that made it: the restorer
// restores it through a connection of its own.
struct Bindings : lnx::BoundKeys {
    std::string display;
    Layout layout;
    Pings pings;            // whether the client has read what used them
};

Bindings& bindings();

// What bindings look like on the server: the type and width of bound keys,
// and each bound key's symbols.
struct Record {
    int type = XkbOneLevelIndex;
    int levels = 1;
    std::map<unsigned, std::vector<KeySym>> keys;
};
Record ourRecord();
// True when the key holds exactly what the record says was bound to it.
bool holds(XkbDescPtr xkb, unsigned keycode, const Record& record);
// Writes our record to the root window, or deletes it when nothing is bound.
// context: the connection's, where its atom is kept; none on a connection
// of the restorer's own.
void publishRecord(Display* dpy, Context* context);
// Restores what agents of this host that are no longer running left bound,
// by their records.
void restoreLeftovers(Display* dpy);
// Empties every key we bound that still holds it, and forgets the bindings.
void clearWith(Display* dpy, Context* context);
// Sends the symbols of the keys from the lowest to the highest keycode given.
void sendSymbols(Display* dpy, XkbDescPtr xkb, const std::set<unsigned>& keycodes);

// ---- The keymap between chunks (x11_keymap_cache.cpp) ---------------------------------

// The keymap as last read, with our own changes applied, kept between
// chunks: reading it costs a round trip and parsing on every chunk. It is
// read again when it is older than keymapLifetime, when the connection
// changed, and when the server announced a keymap change that was not ours.
constexpr milliseconds keymapLifetime{250};

struct KeymapCache {
    bool met = false;   // restoreLeftovers and the announcements done
    uint64_t changes = 0;  // forgetKeymap() calls seen when it was read
    std::unique_ptr<Keymap> keymap;
    Clock::time_point read;
    int xkbEvent = -1;  // the XKB event code; -1 before selecting its events
    int device = -1;    // the core keyboard's device id, once known
    // The key ranges of our recent changes, whose announcements are ours.
    struct Change {
        unsigned first, count;
        Clock::time_point sent;
    };
    std::deque<Change> ours;
};

// Notes an event read from the connection: a keymap change that was not
// ours makes the cached keymap stale.
void noteKeymapEvent(Context& context, const XEvent& event);
// Marks every cached keymap stale: read again before its next use. Safe
// from any thread.
void forgetKeymap();
// The keymap as it is now on the server.
Keymap& currentKeymap(Context& context);
// Sends the symbols of keys we changed in the cached keymap, and expects
// the announcement.
void sendOurSymbols(Context& context, XkbDescPtr xkb, const std::set<unsigned>& keycodes);

}  // namespace x11
