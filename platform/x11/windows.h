// The X server's top-level windows as records of our own: the windows on screen in stacking
// order, the window in front, and asking the window manager to bring a window forward.
// Coordinates are root coordinates (pixels). Every function takes the run's connection, null
// when no server is reachable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/windows.h"

namespace zivra::platform::x11 {

class XConnection;

// The top-level windows, front-most first. With a window manager: its client stacking list with
// each client's frame, and the viewable override-redirect children of the root (menus, tooltips)
// in the root's stacking order; without one: the viewable children of the root. Desktop windows
// (_NET_WM_WINDOW_TYPE_DESKTOP) and input-only windows are left out. Empty without a server.
std::vector<WindowInfo> onScreenWindows(XConnection* x, const WindowQuery& query);

// True iff a viewable override-redirect child of the root is typed as a menu (see
// isMenuWindow): an open menu, which holds the keyboard grab while it is up. Two round trips:
// the root's children, then their attributes and types in one pipelined batch. False without a
// server.
bool menuOnScreen(XConnection* x);

// The owner of the frontmost window: of _NET_ACTIVE_WINDOW when the window manager publishes
// it, else of the top-level window holding the input focus. `windowClass` and `applicationId`
// are those of that window (see WindowInfo), else of the nearest of its ancestors below the root
// that has them. None when no window is active or its owner is unknown.
std::optional<FrontmostOwner> frontmostOwner(XConnection* x);

// The window that has the focus, as a window number of WindowInfo: _NET_ACTIVE_WINDOW when the
// window manager publishes it, else the child of the root that holds the input focus. None when
// no window has it. Does not check that the window is on screen.
std::optional<uint32_t> focusedWindow(XConnection* x);

// The client window's own rectangle in root coordinates, without the window manager's frame;
// none when the window does not exist.
std::optional<Rect> clientRect(XConnection* x, uint32_t window);

// Brings the client window to the front: with a window manager, a _NET_ACTIVE_WINDOW request
// (source indication 2, a pager acting for the user) and a raise; without one, a raise and the
// input focus. True iff the requests were taken without error (the window exists).
bool activateWindow(XConnection* x, uint32_t window);

}  // namespace zivra::platform::x11
