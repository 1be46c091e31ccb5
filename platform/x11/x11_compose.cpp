// Composing a monitor's image from the windows' own contents (Composite
// and Render), so that windows can be left out.
#include <algorithm>

#include <X11/extensions/Xcomposite.h>

#include "platform/platform.h"
#include "platform/x11/x11_capture.h"

namespace x11 {

namespace {

// A picture of the root's size and depth to compose into, kept between
// requests.
bool prepareCanvas(CaptureCache& c, int w, int h) {
    Display* dpy = c.dpy;
    if (c.canvas && c.canvasWidth >= w && c.canvasHeight >= h) return true;
    if (c.canvasPicture) XRenderFreePicture(dpy, c.canvasPicture);
    if (c.canvas) XFreePixmap(dpy, c.canvas);
    c.canvas = None;
    c.canvasPicture = None;
    int screen = DefaultScreen(dpy);
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen));
    if (!format) return false;
    Window root = RootWindow(dpy, screen);
    c.canvasWidth = std::max(w, c.canvasWidth);
    c.canvasHeight = std::max(h, c.canvasHeight);
    c.canvas = XCreatePixmap(dpy, root, unsigned(c.canvasWidth), unsigned(c.canvasHeight),
                             unsigned(DefaultDepth(dpy, screen)));
    c.canvasPicture = XRenderCreatePicture(dpy, c.canvas, format, 0, nullptr);
    return true;
}

// The root window's own background over the rectangle (its colour,
// picture or pattern, as xsetroot or a wallpaper setter left it). The
// protocol can't read it, but a window whose background is its parent's
// shows exactly that, and a redirected window's contents can be named: one
// is mapped beneath every other window just long enough to name them, so
// the screen never changes. None when that fails.
Pixmap rootBackground(Display* dpy, Rect r) {
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;  // no window manager frames or moves it
    Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), r.x, r.y, unsigned(r.width), unsigned(r.height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect,
                                  &attributes);
    if (!window) return None;
    XLowerWindow(dpy, window);
    XMapWindow(dpy, window);
    Pixmap contents = XCompositeNameWindowPixmap(dpy, window);
    // The named contents outlive the window.
    XDestroyWindow(dpy, window);
    return contents;
}

}  // namespace

// Composes the monitor's rectangle from the windows' own contents, bottom to
// top, leaving out the given frames.
std::optional<NSError> compose(CaptureCache& c, Rect r, const std::set<Window>& leftOut) {
    Display* dpy = c.dpy;
    int event, error_, major = 0, minor = 0;
    if (!XCompositeQueryExtension(dpy, &event, &error_) || !XCompositeQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 2) || !XRenderQueryExtension(dpy, &event, &error_))
        return captureError(6, "Windows can't be left out: the X server lacks the Composite extension.");
    Window root = DefaultRootWindow(dpy);
    if (!c.redirected) {
        // Kept for the life of the connection: undoing it would make every
        // window repaint. BadAccess means a compositing manager already
        // redirects them, which serves as well.
        ErrorTrap trap(dpy);
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        trap.finish();
        c.redirected = true;
        // NOTE: parts of a window that were covered have no contents until
        // its client repaints them; give the clients a moment, once.
        platform::usleep(150000);
    }
    if (!prepareCanvas(c, r.width, r.height)) return captureError(7, "The windows could not be composed.");

    // Beneath every window, what the screen shows where none lies: the
    // root's background (desktop windows come with the others).
    ErrorTrap background(dpy);
    XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangle(dpy, PictOpSrc, c.canvasPicture, &black, 0, 0, unsigned(r.width), unsigned(r.height));
    if (Pixmap contents = rootBackground(dpy, r)) {
        int screen = DefaultScreen(dpy);
        Picture picture = XRenderCreatePicture(dpy, contents, XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen)),
                                               0, nullptr);
        XRenderComposite(dpy, PictOpSrc, picture, None, c.canvasPicture, 0, 0, 0, 0, 0, 0, unsigned(r.width),
                         unsigned(r.height));
        XRenderFreePicture(dpy, picture);
        XFreePixmap(dpy, contents);
    }
    background.finish();  // black where it could not be read

    ErrorTrap trap(dpy);
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {  // bottom to top
            if (leftOut.count(children[i])) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
            if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
            // The window's pixmap holds its border too, from its outer corner.
            int x = a.x - r.x, y = a.y - r.y;
            int w = a.width + 2 * a.border_width, h = a.height + 2 * a.border_width;
            if (x >= r.width || y >= r.height || x + w <= 0 || y + h <= 0) continue;
            XRenderPictFormat* format = XRenderFindVisualFormat(dpy, a.visual);
            if (!format) continue;
            Pixmap contents = XCompositeNameWindowPixmap(dpy, children[i]);
            Picture picture = XRenderCreatePicture(dpy, contents, format, 0, nullptr);
            bool alpha = format->type == PictTypeDirect && format->direct.alphaMask;
            XRenderComposite(dpy, alpha ? PictOpOver : PictOpSrc, picture, None, c.canvasPicture, 0, 0, 0, 0, x,
                             y, unsigned(w), unsigned(h));
            XFreePixmap(dpy, contents);
            XRenderFreePicture(dpy, picture);
        }
        if (children) XFree(children);
    }
    trap.finish();  // a window that vanished meanwhile is simply missing
    if (lost()) return lostError();
    return std::nullopt;
}

}  // namespace x11
