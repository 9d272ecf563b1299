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
#include "platform/input_signals.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zivra::elements {

// The connection to the accessibility bus, asking `stops` for a stop request between its rounds
// of calls; "accessibility_unavailable" (and a "message" saying what is missing) when there is
// none. `stops` outlives the connection.
OrFailure<std::unique_ptr<platform::A11yBus>> connectBus(platform::Platform& platform,
                                                          platform::StopSignals& stops);

// The failure when calls on the bus went unanswered: "interrupted" for a stop request,
// "app_not_responding" (with a "message") for an application that stopped answering,
// "accessibility_unavailable" for a lost connection. None otherwise, the time limit included,
// which only cuts a walk short.
std::optional<Outcome> haltedOutcome(const Request& request, const platform::A11yBus& bus);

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
// nothing. With `enable`, first switches accessibility on and waits for it to appear. A stop
// request during the wait is "interrupted"; see haltedOutcome for the rest.
OrFailure<Target> findTarget(const Request& request, platform::Platform& platform, platform::A11yBus& bus,
                             const platform::WindowInfo& window, bool enable, platform::StopSignals& stops);

// The application's top-level element that stands for the window whose client rectangle is
// `client` (its name is the title, it is active, its extents meet the rectangle); an empty ref
// when the application lists none.
platform::A11yRef frameOf(platform::A11yBus& bus, const platform::A11yRef& application,
                          const platform::WindowInfo& window, const Rect& client);

// {"id", "title", "pid", "bounds"} of the target's window.
Json windowJson(const Target& target);

}  // namespace zivra::elements
