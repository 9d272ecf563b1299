// What the live view's page is told of the desktop's activity: one JSON event per call as it
// starts and one as it ends, its positions in the pixels of the view's frames.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "mcp/activity.h"
#include "mcp/frame.h"

namespace zivra::mcp {

// The event of one activity record: "phase" ("start" or "end"), "call", "tool", "arguments",
// "source" ("agent" or "person"), "session", "time" (ISO 8601, UTC, milliseconds), and where the
// call acts at a position, "point" {"x", "y"} (the first) and, for more than one, "path" (all),
// in the pixels of `frame` (picture pixels by the coordinate rule's inverse, toPixel); none
// without a frame. On "end" also "duration_ms", "ok", "error" (null when ok) and "settled"
// (zivra's object saying how the wait ended, when it gave one).
Json viewEvent(const Activity& activity, const std::optional<Frame>& frame);

// A time as ISO 8601 in UTC with milliseconds: "2026-05-04T13:07:09.123Z".
std::string isoTime(std::chrono::system_clock::time_point time);

}  // namespace zivra::mcp
