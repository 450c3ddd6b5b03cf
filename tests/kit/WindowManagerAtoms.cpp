// The framework names its window properties with atoms that a window manager normally creates;
// a bare Xvfb has none of them, and the framework then sets a property named by atom 0, which
// X rejects fatally. Creating them first stands in for the absent window manager.

#include <X11/Xlib.h>

void internWindowManagerAtoms()
{
    static Display* display = XOpenDisplay (nullptr); // kept open so the server keeps the atoms
    if (display == nullptr)
        return;
    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_ABOVE",
                            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS",
                            "_NET_FRAME_EXTENTS", "_NET_WORKAREA" };
    for (const auto* name : names)
        XInternAtom (display, name, False);
    XSync (display, False);
}
