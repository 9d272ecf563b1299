// The on-screen windows: which application is in front, where its front window is, which
// application owns the window under a point, and the "windows" operation.
#pragma once

#include <optional>

#include "app/json.h"
#include "platform/geometry.h"

namespace zivra::apps {

// {"name", "bundle_id", "pid"} of the frontmost application, plus "window_title" when its front
// window has a title; {} when no application is in front.
Json frontmostApp();

// The rectangle of the frontmost application's front window (at least 40 x 40); none when there
// is no frontmost application or no such window.
std::optional<Rect> frontWindowRect();

// The application owning the top-most qualifying window under the point, with "layer" and
// "window_title"; none when no window qualifies.
std::optional<Json> appAt(Point p);

// The "windows" operation.
[[noreturn]] void handleWindows();

}  // namespace zivra::apps
