// The on-screen windows: which application is in front, where its front window is, which
// application owns the window under a point, and the "windows" operation. Coordinates are
// global. Every function fetches its own fresh window list; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/geometry.h"
#include "apps/running_application.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zivra::apps {

using platform::WindowInfo;

// A front window is at least this wide and this high (the size itself qualifies).
inline constexpr double kMinFrontWindowSize = 40;

// The window's rectangle; none when its bounds are unknown.
std::optional<Rect> windowBounds(const WindowInfo& info);

// The front window of a process in a front-to-back list: the first window owned by `pid`, on
// layer 0 (a missing layer does not qualify), with bounds of at least 40 x 40. Null when none
// qualifies.
const WindowInfo* frontWindow(const std::vector<WindowInfo>& windows, int64_t pid);

// The window that decides what lies under the point: the first, front to back, whose layer
// (0 when missing) is not negative, whose owner name is not "Window Server", whose alpha (when
// known) is above 0.01, whose bounds contain the point (left and top edges inside) and whose
// owner pid is known. Null when none qualifies.
const WindowInfo* windowAt(const std::vector<WindowInfo>& windows, Point p);

// The "windows" array for a front-to-back list: the layer-0 windows with a known owner whose
// bundle identifier (as `bundleIdOf` gives it; none skips the window) equals `filter`, each as
// {"id", "title", "bounds", "display_id"}: "id" is the client window's number (the one
// "exclude_window_ids" takes), bounds without a value read as the zero rectangle and
// "display_id" is that of the display holding the window (null when none does).
Json windowObjects(const displays::DisplayList& displays, const std::vector<WindowInfo>& windows,
                   std::string_view filter,
                   const std::function<std::optional<std::string>(const WindowInfo&)>& bundleIdOf);

// The "windows" array of {"windows", "all": true}: every listed window with a known owner that
// lies on a display (its "display_id" is not null), front to back, each as windowObjects gives it plus "pid", the application's "bundle_id" ("" when it
// has none) and "name" (as `applicationOf` gives them), "minimized" and "focused" (its window
// number, or its frame's, is `focused`).
Json allWindowObjects(const displays::DisplayList& displays, const std::vector<WindowInfo>& windows,
                      std::optional<uint32_t> focused,
                      const std::function<std::optional<RunningApplication>(const WindowInfo&)>& applicationOf);

// The bundle identifier of a window's application (see runningApplication), looked up once per
// process and window class for the life of the returned function.
std::function<std::optional<std::string>(const WindowInfo&)> bundleIdLookup();

// The on-screen windows, of every layer, of the processes that own a window whose application's
// bundle identifier (as bundleIdLookup gives it) equals one of `bundleIds` (so a menu without
// class hints goes with its program's windows), each named by the root's child that holds it
// (its frame), front to back. Asks nothing of the server when `bundleIds` is empty.
std::vector<uint32_t> windowIdsOfApps(platform::Platform& platform, const std::vector<std::string>& bundleIds);

// The title of the front window of `pid` (an empty title counts); none when it has no front
// window or that window has no title.
std::optional<std::string> topWindowTitle(platform::Platform& platform, int32_t pid);

// {"name", "bundle_id", "pid"} of the frontmost application, plus "window_title" when its front
// window has a title; {} when no application is in front.
Json frontmostApp(platform::Platform& platform);

// The rectangle of the frontmost application's front window; none when there is no frontmost
// application or no front window.
std::optional<Rect> frontWindowRect(platform::Platform& platform);

// The application owning the window under the point (see windowAt), with "layer" and, when the
// window has a title, "window_title"; none when no window qualifies.
std::optional<Json> appAt(platform::Platform& platform, Point p);

// The "windows" operation.
Outcome handleWindows(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::apps
