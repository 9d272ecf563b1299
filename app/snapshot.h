// The state snapshot that every observing and desktop-changing operation answers with, and the
// operations that answer with nothing else.
#pragma once

#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::app {

inline constexpr std::string_view helperVersion = "3";

// {"screen": screen readable, "accessibility": input can be synthesised}.
Json permissions(platform::Platform& platform);

// The snapshot: "ok", "op", "version", "display" (the one the request's capture options choose,
// see capture::captureDisplayChoice), "frontmost", "secure_input" (null where the window system
// cannot tell) and "cursor".
Json state(const Request& request, displays::Desktop& desktop);

// The snapshot with `fields` and "screenshot", the picture the request's capture options ask for
// (none without them); or the answer of the failure to take it: "screen_recording_denied" or
// "capture_failed" over the snapshot with `fields`, or "interrupted" alone.
struct Pictured {
  Json answer;
  bool failed = false;
};
Pictured stateWithPicture(const Request& request, displays::Desktop& desktop, const Json& fields);

// "probe": the snapshot without capture, "permissions", and "app_at" when "x" and "y" are given.
Outcome handleProbe(const Request& request, displays::Desktop& desktop);

// "screenshot", "cursor_position" and "wait": settle and report.
Outcome handleObserve(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::app
