// The window system's windows as records of our own. Coordinates are global (pixels).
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

// The owner of the frontmost window, with the class and application id of that window (see
// WindowInfo) or of the nearest of its ancestors that has them.
struct FrontmostOwner {
  int64_t pid = 0;
  std::optional<WindowClass> windowClass;
  std::optional<std::string> applicationId;
};

// The layers of WindowInfo: where a window sits in the stacking, by its kind.
inline constexpr int64_t kNormalLayer = 0;        // application windows, dialogs
inline constexpr int64_t kAboveLayer = 3;         // utility windows, toolbars, "keep above"
inline constexpr int64_t kDockLayer = 20;         // panels
inline constexpr int64_t kNotificationLayer = 25;
inline constexpr int64_t kPopupLayer = 101;       // menus, tooltips, drop-downs

}  // namespace zivra::platform
