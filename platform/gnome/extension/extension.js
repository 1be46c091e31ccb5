// deskhand's window and pointer facts for the deskhand agent, and the keys
// for the characters it types that the keyboard layout lacks.
//
// Exports one object, /dev/deskhand/Shell, on GNOME Shell's own session-bus
// connection (so it answers under org.gnome.Shell and no other program can
// pose as it). It reads the window stack and the pointer when the agent
// asks. The one thing it changes is the keymap, while the agent types
// characters the user's layout lacks: a layout of its own, the user's
// included whole with some of the keys it leaves empty bound to those
// characters, goes in place of the user's current one, and the user's
// keymap comes back when the agent says, when the agent leaves the bus and
// when the extension is disabled.
//
// Only the agent may ask. While enabled, the extension keeps a random token
// in a file in the user's runtime directory that only the user can read;
// every call carries it. A sandboxed application can't read that file, and
// the user's own unsandboxed programs could run the agent anyway, so this
// admits exactly what the agent itself admits. (Checking the caller's
// executable instead would tie the extension to one install path and shut
// out the agent run from a build tree.)
'use strict';

const { Gio, GLib, Meta, Shell } = imports.gi;
const KeyboardManager = imports.misc.keyboardManager;

const OBJECT_PATH = '/dev/deskhand/Shell';
const TOKEN_DIR = 'deskhand';
const TOKEN_FILE = 'shell-token';
// The layout of our own: a symbols file under this name in the user's
// $XDG_CONFIG_HOME/xkb, which mutter puts on its include path.
const EXTRA_LAYOUT = 'deskhand';
// At most this many bound keys (the keymap has fewer spare ones).
const MAX_EXTRA_KEYS = 256;
// How long a keymap change may take to reach the clients before the agent is
// answered anyway.
const KEYMAP_CHANGE_TIMEOUT_MS = 1000;

// A window: pid; frame rect (decorations included, shadow excluded), client
// rect (the application's own window inside the frame) and buffer rect (its
// surface, shadow included), each x, y, width, height on the stage; focused;
// Meta.WindowType; override-redirect; kept above; an X11 client; WM_CLASS
// (the app id on Wayland); the WM_CLASS instance; the GApplication id; the
// id of the application the shell matched it to ("" when none).
const INTERFACE = `
<node>
  <interface name="dev.deskhand.Shell">
    <method name="GetWindows">
      <arg type="s" direction="in" name="token"/>
      <arg type="(ii)" direction="out" name="primary_origin"/>
      <arg type="a(u(iiii)(iiii)(iiii)bubbbssss)" direction="out" name="windows"/>
    </method>
    <method name="GetPointer">
      <arg type="s" direction="in" name="token"/>
      <arg type="(ii)" direction="out" name="primary_origin"/>
      <arg type="(ii)" direction="out" name="pointer"/>
    </method>
    <method name="SetExtraKeys">
      <arg type="s" direction="in" name="token"/>
      <arg type="a(su)" direction="in" name="keys"/>
    </method>
  </interface>
</node>`;

function rect(r) {
    return [r.x, r.y, r.width, r.height];
}

// Where the primary monitor's top-left corner lies on the stage: the origin
// of the agent's global space.
function primaryOrigin() {
    const display = global.display;
    const primary = display.get_primary_monitor();
    if (primary < 0)
        return [0, 0];
    const g = display.get_monitor_geometry(primary);
    return [g.x, g.y];
}

// The shown windows, front to back, but the shell's own (Xwayland's
// offscreen helper windows).
function shownWindows(shellPid) {
    const tracker = Shell.WindowTracker.get_default();
    const windows = [];
    for (const actor of global.get_window_actors().reverse()) {
        const w = actor.get_meta_window();
        if (!w || !actor.visible || w.minimized || w.get_pid() === shellPid)
            continue;
        const app = tracker.get_window_app(w);
        const appId = app && !app.is_window_backed() ? app.get_id() || '' : '';
        const frame = w.get_frame_rect();
        windows.push([
            Math.max(w.get_pid(), 0),
            rect(frame),
            rect(w.frame_rect_to_client_rect(frame)),
            rect(w.get_buffer_rect()),
            w.has_focus(),
            w.get_window_type(),
            w.is_override_redirect(),
            w.is_above(),
            w.get_client_type() === Meta.WindowClientType.X11,
            w.get_wm_class() || '',
            w.get_wm_class_instance() || '',
            w.get_gtk_application_id() || '',
            appId,
        ]);
    }
    return windows;
}

function pointer() {
    const [x, y] = global.get_pointer();
    return [x, y];
}

// A key's XKB name as the agent gives it ("I248", "FK13"); nothing else
// reaches the symbols file.
function validKeyName(name) {
    return /^[A-Za-z0-9]{1,8}$/.test(name);
}

// A character a key is bound to: any but the surrogates and the control
// characters (those have keys already).
function validCharacter(c) {
    return Number.isInteger(c) && c >= 0xa0 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

// Locks the keymap's layout group after a change, but the first (a new
// keymap starts there): mutter hands its clients the group apart, after the
// keymap, and a key pressed with Shift in between lost the Shift.
function lockGroup(group) {
    if (group !== 0)
        global.backend.lock_layout_group(group);
}

function symbolsPath() {
    return GLib.build_filenamev([GLib.get_user_config_dir(), 'xkb', 'symbols', EXTRA_LAYOUT]);
}

// The symbols file: the layout `include`d, then one key a character.
function symbolsText(include, keys) {
    const lines = keys.map(([name, c]) =>
        `    key <${name}> { [ U${c.toString(16).toUpperCase().padStart(4, '0')} ] };`);
    return `// Characters the deskhand agent is typing; gone when it is done.
default partial alphanumeric_keys
xkb_symbols "basic" {
    include "${include}"
${lines.join('\n')}
};
`;
}

// 16 bytes from the kernel's generator, in hex.
function randomToken() {
    const stream = Gio.File.new_for_path('/dev/urandom').read(null);
    try {
        const bytes = stream.read_bytes(16, null).toArray();
        return Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
    } finally {
        stream.close(null);
    }
}

class Extension {
    enable() {
        const dir = GLib.build_filenamev([GLib.get_user_runtime_dir(), TOKEN_DIR]);
        GLib.mkdir_with_parents(dir, 0o700);
        this._tokenPath = GLib.build_filenamev([dir, TOKEN_FILE]);
        this._token = randomToken();
        GLib.file_set_contents_full(this._tokenPath, this._token,
            GLib.FileSetContentsFlags.CONSISTENT, 0o600);
        this._shellPid = new Gio.Credentials().get_unix_pid();
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        // Left by a shell that ended while the agent typed; that shell's
        // keymap went with it.
        GLib.unlink(symbolsPath());
    }

    disable() {
        this._restoreKeymap();
        this._object.unexport();
        this._object = null;
        GLib.unlink(this._tokenPath);
        this._tokenPath = null;
        this._token = null;
    }

    // False, having answered the call with an error, unless it carries the token.
    _admitted([token], invocation) {
        if (token === this._token)
            return true;
        invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'Only the deskhand agent may ask');
        return false;
    }

    GetWindowsAsync(params, invocation) {
        if (!this._admitted(params, invocation))
            return;
        invocation.return_value(new GLib.Variant('((ii)a(u(iiii)(iiii)(iiii)bubbbssss))',
            [primaryOrigin(), shownWindows(this._shellPid)]));
    }

    GetPointerAsync(params, invocation) {
        if (!this._admitted(params, invocation))
            return;
        invocation.return_value(new GLib.Variant('((ii)(ii))', [primaryOrigin(), pointer()]));
    }

    // Binds keys to characters in a layout of our own in place of the
    // user's current one; no keys: the user's keymap back.
    SetExtraKeysAsync(params, invocation) {
        if (!this._admitted(params, invocation))
            return;
        const keys = params[1];
        if (keys.length > MAX_EXTRA_KEYS ||
            !keys.every(([name, c]) => validKeyName(name) && validCharacter(c))) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs',
                'Keys are named by letters and digits, and bound to printable characters');
            return;
        }
        // Answered once mutter has handed its clients the new keymap (its
        // Wayland keyboard hears of it first): a key sent before that would
        // meet a client's old keymap, or lose a modifier held for it.
        let answered = false;
        const answer = () => {
            if (answered)
                return;
            answered = true;
            global.backend.disconnect(changed);
            if (timeout)
                GLib.source_remove(timeout);
            invocation.return_value(null);
        };
        const changed = global.backend.connect('keymap-changed', answer);
        let timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, KEYMAP_CHANGE_TIMEOUT_MS, () => {
            timeout = 0;
            answer();
            return GLib.SOURCE_REMOVE;
        });
        try {
            const changing = keys.length === 0 ? this._restoreKeymap() : this._bindKeys(keys, invocation.get_sender());
            if (!changing)
                answer();
        } catch (e) {
            answered = true;
            global.backend.disconnect(changed);
            GLib.source_remove(timeout);
            this._restoreKeymap();
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', `${e}`);
        }
    }

    _bindKeys(keys, sender) {
        const manager = KeyboardManager.getKeyboardManager();
        if (!this._userKeymap) {
            // The keymap the shell put in effect, and its current layout.
            const keymap = manager._currentKeymap;
            const current = manager.currentLayout;
            if (!keymap || !current)
                throw new Error('the shell has put no keyboard layout in effect');
            this._userKeymap = {
                layouts: keymap.layouts,
                variants: keymap.variants,
                options: keymap.options,
                group: current.groupIndex,
                include: current.variant ? `${current.layout}(${current.variant})` : current.layout,
            };
        }
        const user = this._userKeymap;
        GLib.mkdir_with_parents(GLib.path_get_dirname(symbolsPath()), 0o700);
        GLib.file_set_contents_full(symbolsPath(), symbolsText(user.include, keys),
            GLib.FileSetContentsFlags.CONSISTENT, 0o600);
        const layouts = user.layouts.split(',');
        const variants = user.variants.split(',');
        layouts[user.group] = EXTRA_LAYOUT;
        variants[user.group] = '';
        global.backend.set_keymap(layouts.join(','), variants.join(','), user.options);
        lockGroup(user.group);
        if (!this._agentWatch) {
            this._agentWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                Gio.BusNameWatcherFlags.NONE, null, () => this._restoreKeymap());
        }
        return true;
    }

    // The user's keymap as the shell has it (the user may have switched
    // layouts meanwhile), and the symbols file gone. True when the keymap
    // changes.
    _restoreKeymap() {
        if (this._agentWatch) {
            Gio.bus_unwatch_name(this._agentWatch);
            this._agentWatch = 0;
        }
        if (!this._userKeymap)
            return false;
        const manager = KeyboardManager.getKeyboardManager();
        const keymap = manager._currentKeymap || this._userKeymap;
        const current = manager.currentLayout;
        this._userKeymap = null;
        global.backend.set_keymap(keymap.layouts, keymap.variants, keymap.options);
        lockGroup(current ? current.groupIndex : 0);
        GLib.unlink(symbolsPath());
        return true;
    }
}

function init() {
    return new Extension();
}
