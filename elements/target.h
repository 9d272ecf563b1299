// Which window an elements operation looks at, and where its tree starts on the accessibility
// bus. Failures are the operation's outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "platform/a11y_bus.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zivra::elements {

// The connection to the accessibility bus; "accessibility_unavailable" (and a "message" saying
// what is missing) when there is none.
OrFailure<std::unique_ptr<platform::A11yBus>> connectBus(platform::Platform& platform);

// The window of the request's scope: "window_id", else the front window of "bundle_id"'s
// application, else the frontmost application's front window.
OrFailure<platform::WindowInfo> scopeWindow(const Request& request, platform::Platform& platform);

// The window that holds the point (see apps::windowAt); "no_window_at_point" when none does.
OrFailure<platform::WindowInfo> windowAt(platform::Platform& platform, Point p);

// A window and the root of its elements.
struct Target {
  platform::WindowInfo window;
  Rect client;  // the client rectangle: the window without the window manager's frame
  platform::A11yRef frame;
};

// The element of the window's application that stands for the window; "app_not_accessible" (and
// a "message" with what would make the application publish) when the application publishes
// nothing. With `enable`, first switches accessibility on and waits for it to appear.
OrFailure<Target> findTarget(platform::Platform& platform, platform::A11yBus& bus,
                             const platform::WindowInfo& window, bool enable);

// {"id", "title", "pid", "bounds"} of the target's window.
Json windowJson(const Target& target);

}  // namespace zivra::elements
