// The state snapshot that every observing and desktop-changing operation answers with, the
// settle-then-report ending, and the Accessibility gate of the input operations.
#pragma once

#include "base/json.h"

namespace zivra::app {

// The request's "capture" value when it is a JSON object (the capture options); null otherwise.
const Json* captureOptions();

// The snapshot: "ok", "op", "version", "display", "frontmost", "secure_input", "cursor", and with
// `includeCapture` and capture options present, "screenshot". In that last case it ends the run
// with "screen_recording_denied" or "capture_failed" when no picture can be had.
Json state(bool includeCapture);

// Ends the run with the malformed-region bad_request when the capture options hold a "region"
// that is not a usable rectangle; called before any op does anything, so nothing is done for a
// request whose picture could never be taken.
void refuseMalformedRegion();

// Ends the run with the off-display bad_request and the snapshot when the capture options hold a
// region that covers no pixel of the display the capture would picture; called by the ops that
// act before they capture, so that nothing is done for a picture that could never be taken.
void refuseRegionOffDisplay();
// Reads "settle" ("auto" or "fixed"), "quiet_ms" and "react_ms" and, for "auto" with
// `watchScreen` (the op may end in settleAndReport), starts watching the screen; called before
// any op acts, so a refused request has done nothing. Ends the run with a bad_request naming the
// field when one is not usable. Without "settle" it does nothing and the other two are not read.
void prepareSettle(bool watchScreen);

// The longest pause "settle_ms" asks for.
inline constexpr double kMaxSettleSeconds = 5;

// Pauses for "settle_ms" (default 350 ms, at most 5 s), waits up to "still_ms" (default none, at
// most 3 s) for the screen to stop changing, then emits the snapshot with capture. With "settle":
// "auto" the pause ends once the screen has settled (capture/settle.h), bounded by "settle_ms"
// (default 2 s, at most 5 s); with "settle" given the snapshot says how the pause ended in
// "settled": {"ms", "by"}.
[[noreturn]] void settleAndReport();

// Returns when input can be synthesised; otherwise ends the run with "accessibility_denied" and
// the snapshot without capture.
void requireInput();

// Sleeps until `seconds` from now; negative or NaN counts as 0.
void spin(double seconds);

// "probe": the snapshot without capture, "permissions", and "app_at" when "x" and "y" are given.
[[noreturn]] void handleProbe();

// "screenshot", "cursor_position" and "wait": settle and report.
[[noreturn]] void handleObserve();

}  // namespace zivra::app
