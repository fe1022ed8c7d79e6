#pragma once

#include <X11/Xlib.h>

namespace vorlith::test
{

// The atoms that a desktop's window manager defines. A bare test X server
// has no window manager, and the framework's X11 code uses some of these
// names only if they exist, then passes the missing ones (as 0) on to
// requests that the server rejects. Defining them makes the test server look
// like any desktop that a plug-in host runs on.
inline void defineWindowManagerAtoms(Display* display)
{
    static const char* const names[] = {
        "WM_PROTOCOLS",          "WM_TAKE_FOCUS",           "WM_DELETE_WINDOW",           "WM_CHANGE_STATE",
        "WM_STATE",              "_NET_WM_PING",            "_NET_WM_STATE",              "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_FRAME_EXTENTS",    "_NET_WORKAREA",           "_NET_WM_ALLOWED_ACTIONS",    "_MOTIF_WM_HINTS",
    };
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

} // namespace vorlith::test
