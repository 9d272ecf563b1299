// The window system's windows as records of our own: the top-level windows on screen in stacking
// order, the window in front, and asking the window manager to bring a window forward.
// Coordinates are root coordinates (pixels).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace zivra::platform {

// WM_CLASS: the instance name and the class name a program gives its window.
struct WindowClass {
  std::string instance;
  std::string className;
  bool operator==(const WindowClass&) const = default;
};

// One top-level window. Fields the query did not ask for stay empty, as do those the window does
// not have; a window that vanished while it was being read has the fields read before that.
struct WindowInfo {
  uint32_t window = 0;  // the program's own (client) window: the window number
  uint32_t frame = 0;   // the root's child holding it (the window manager's frame, else itself)
  std::optional<int64_t> ownerPid;       // X-Resource client pid, else _NET_WM_PID
  std::optional<int64_t> layer;          // see windows_rules.h
  std::optional<Rect> bounds;            // the frame's outer rectangle, border included
  std::optional<std::string> name;       // the title, UTF-8 (repaired)
  std::optional<std::string> ownerName;  // /proc/PID/comm, else the WM_CLASS class name
  std::optional<double> alpha;           // _NET_WM_WINDOW_OPACITY / 0xFFFFFFFF
  std::optional<WindowClass> windowClass;
  // The application id the window publishes: _GTK_APPLICATION_ID (a GApplication id, which is
  // also its desktop file id), else _KDE_NET_WM_DESKTOP_FILE (a desktop file id, or an entry's
  // path); read with the class. Empty values count as unset.
  std::optional<std::string> applicationId;
  // The window manager shows it minimised (_NET_WM_STATE_HIDDEN); always read.
  bool minimized = false;
};

// What to read beyond the window number, frame, owner pid, layer and bounds, which are always
// read. Each field costs requests per window, so ask only for what is used.
struct WindowQuery {
  bool names = false;
  bool ownerNames = false;
  bool alphas = false;
  bool classes = false;  // WM_CLASS and the published application id
  // Also list managed windows that are not viewable (minimised, or on another desktop), in their
  // stacking place. Off: only viewable windows, as on screen.
  bool hidden = false;
};

// The top-level windows, front-most first. With a window manager: its client stacking list with
// each client's frame, and the viewable override-redirect children of the root (menus, tooltips)
// in the root's stacking order; without one: the viewable children of the root. Desktop windows
// (_NET_WM_WINDOW_TYPE_DESKTOP) and input-only windows are left out. Empty without a server.
std::vector<WindowInfo> onScreenWindows(const WindowQuery& query);

// True iff a viewable override-redirect child of the root is typed as a menu (see
// isMenuWindow): an open menu, which holds the keyboard grab while it is up. Two round trips:
// the root's children, then their attributes and types in one pipelined batch. False without a
// server.
bool menuOnScreen();

// The owner of the frontmost window: of _NET_ACTIVE_WINDOW when the window manager publishes
// it, else of the top-level window holding the input focus. `windowClass` and `applicationId`
// are those of that window (see WindowInfo), else of the nearest of its ancestors below the root
// that has them. None when no window is active or its owner is unknown.
struct FrontmostOwner {
  int64_t pid = 0;
  std::optional<WindowClass> windowClass;
  std::optional<std::string> applicationId;
};
std::optional<FrontmostOwner> frontmostOwner();

// The window that has the focus, as a window number of WindowInfo: _NET_ACTIVE_WINDOW when the
// window manager publishes it, else the child of the root that holds the input focus. None when
// no window has it. Does not check that the window is on screen.
std::optional<uint32_t> focusedWindow();

// The client window's own rectangle in root coordinates, without the window manager's frame;
// none when the window does not exist.
std::optional<Rect> clientRect(uint32_t window);

// Brings the client window to the front: with a window manager, a _NET_ACTIVE_WINDOW request
// (source indication 2, a pager acting for the user) and a raise; without one, a raise and the
// input focus. True iff the requests were taken without error (the window exists).
bool activateWindow(uint32_t window);

}  // namespace zivra::platform
