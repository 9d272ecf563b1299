// The toplevel list joined with what the compositor's IPC tells of each window (position,
// process), as the window records of the platform layer.
#pragma once

#include <optional>
#include <vector>

#include "platform/windows.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/toplevels.h"

namespace zivra::platform::wlroots {

// One window: the record, and where it came from.
struct JoinedWindow {
  WindowInfo info;
  std::optional<size_t> toplevel;  // index in the toplevel list
  std::optional<SwayView> view;
};

// Pairs each toplevel with a view of the same application id and title; toplevels alike in both
// are paired in the order they were made (views by ascending id). A toplevel whose title changed
// between the two readings is paired with the one unpaired view of its application id, if only
// one is left. With views (`views` present), the result follows their order (front-most first),
// the window number is the view's container id, bounds are its rectangle (title bar and borders
// included) and the owner is its pid; views with no toplevel are listed too, toplevels with no
// view after them. Without views the toplevels come in their order, the window number being the
// place in the list (1 for the first, valid for that listing only), with no bounds and no owner.
// Every record has its title and application id (applicationId; windowClass stays empty: there
// is no WM_CLASS here); `minimized` from the toplevel's state; windows not shown (minimised, on
// another workspace) are left out unless `query.hidden`.
std::vector<JoinedWindow> joinWindows(const std::vector<ToplevelInfo>& toplevels,
                                      const std::optional<std::vector<SwayView>>& views,
                                      const WindowQuery& query);

}  // namespace zivra::platform::wlroots
