/*
 * Builds the JSON state that operations report, with or without a picture. state and
 * stateWithPicture both choose a display from the capture options and pass it to stateOf, which
 * queries the platform for the rest. The two handlers build no snapshot themselves: they return an
 * Outcome whose base tells the composer which of those functions to call.
 */
#include "app/snapshot.h"

#include "app/request.h"
#include "apps/windows.h"
#include "capture/pipeline.h"
#include "capture/region.h"
#include "input/gate.h"

namespace zivra::app {

Json permissions(platform::Platform& platform) {
  return Json{{"screen", platform.screenReadable()}, {"accessibility", platform.inputTrusted()}};
}

namespace {

// {"x","y"}; where the window system tells no client where the pointer is, "source" says what
// the point is instead: "last_set" (the last point zivra moved it to) or "unknown" (none yet:
// (0, 0) stands in).
Json cursorObject(platform::Platform& platform) {
  std::optional<Point> at = platform.pointerLocation();
  const Point cursor = at.value_or(Point{0, 0});
  Json object{{"x", cursor.x}, {"y", cursor.y}};
  if (platform.pointerSource() == platform::PointerSource::kLastSet) object["source"] = at ? "last_set" : "unknown";
  return object;
}

Json stateOf(const Request& request, displays::Desktop& desktop, const displays::Display& display) {
  std::optional<bool> secure = input::secureInputOn(desktop.platform);
  return Json{
      {"ok", true},
      {"op", request.op},
      {"version", helperVersion},
      {"display", desktop.displays.describe(display)},
      {"frontmost", apps::frontmostApp(desktop.platform)},
      {"secure_input", secure ? Json(*secure) : Json(nullptr)},
      {"cursor", cursorObject(desktop.platform)},
  };
}

}  // namespace

Json state(const Request& request, displays::Desktop& desktop) {
  return stateOf(request, desktop, capture::captureDisplayChoice(desktop, request.captureOptions()));
}

Pictured stateWithPicture(const Request& request, displays::Desktop& desktop, const Json& fields) {
  const Json* options = request.captureOptions();
  // Chosen once and used for both the description and the capture, so "display" always names the
  // display that was pictured.
  const displays::Display display = capture::captureDisplayChoice(desktop, options);
  Json snapshot = stateOf(request, desktop, display);
  // Merged before the first failure exit, so a denied or failed capture still reports them. A key
  // the snapshot already has is overwritten.
  for (auto it = fields.begin(); it != fields.end(); ++it) snapshot[it.key()] = it.value();
  // Without capture options this is a success even when the screen cannot be read, since no
  // picture was asked for.
  if (options == nullptr) return {std::move(snapshot), false};
  if (!desktop.platform.screenReadable()) return {failureResponse("screen_recording_denied", std::move(snapshot)), true};
  capture::Captured shot = capture::capture(desktop, *options, display);
  // A stop ended the screenshot tool: the run ends as input ends on a stop, without a snapshot.
  if (shot.error == capture::kInterrupted) return {failureResponse(shot.error, Json{{"op", request.op}}), true};
  // failureResponse turns the snapshot's "ok": true into false and keeps its other keys.
  if (!shot.object) return {failureResponse(shot.error, std::move(snapshot)), true};
  snapshot["screenshot"] = std::move(*shot.object);
  return {std::move(snapshot), false};
}

Outcome handleProbe(const Request& request, displays::Desktop& desktop) {
  Json fields{{"permissions", permissions(desktop.platform)}};
  if (std::optional<Point> p = request.point("x", "y")) {
    std::optional<Json> app = apps::appAt(desktop.platform, desktop.displays.clamp(*p, request.field("display_id")));
    // Null says that a point was given but no app was found there; without a point the key is
    // absent.
    fields["app_at"] = app ? std::move(*app) : Json(nullptr);
  }
  return Outcome::snapshot(std::move(fields));
}

// Uses neither argument: the settled base alone makes compose do the waiting, the snapshot and the
// picture.
Outcome handleObserve(const Request&, displays::Desktop&) { return Outcome::settled(); }

}  // namespace zivra::app
