#include "app/snapshot.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/dispatch.h"
#include "app/globals.h"
#include "app/request.h"
#include "apps/windows.h"
#include "capture/pipeline.h"
#include "capture/region.h"
#include "capture/settle.h"
#include "capture/stillness.h"
#include "input/keyboard.h"
#include "platform/damage_watch.h"
#include "platform/screen.h"

namespace zivra::app {
namespace {

constexpr double kDefaultSettleSeconds = 0.35;
constexpr double kMaxStillSeconds = 3;
// Under "auto" the pause is a bound, not a wait: a reaction still drawing after the fixed pause's
// 350 ms is waited for up to this.
constexpr double kDefaultSettleBoundSeconds = 2;

// How the request asked to settle: not at all (today's pause, no "settled" in the answer), with
// the fixed pause, or until the screen has settled.
enum class SettleMode { kUnasked, kFixed, kAuto };

struct SettlePlan {
  SettleMode mode = SettleMode::kUnasked;
  capture::SettleRule rule;
  bool reactGiven = false;  // the request gave "react_ms"
  // Running from before the op acts; none without "auto", for an op that does not settle, or
  // without DAMAGE on the server.
  std::unique_ptr<platform::DamageWatch> watch;
};

SettlePlan settlePlan;

struct MillisecondRange {
  std::string_view key;
  double least;
  double most;
  double fallback;
};
constexpr MillisecondRange kQuietRange{"quiet_ms", 10, 1000, 60};
constexpr MillisecondRange kReactRange{"react_ms", 0, 2000, 150};

// A millisecond field as seconds: `fallback` when not numeric, 0 for negative or NaN, capped.
double secondsField(std::string_view key, double fallback, double cap) {
  std::optional<double> ms = number(field(request, key));
  double seconds = fallback;
  if (ms) {
    seconds = *ms / 1000;
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
  }
  return std::min(seconds, cap);
}

// The field's milliseconds; the fallback when absent; ends the run with a bad_request naming the
// field when it is not a number in its range.
capture::Millis rangedField(const MillisecondRange& range) {
  const Json* value = field(request, range.key);
  if (value == nullptr) return capture::Millis(range.fallback);
  std::optional<double> ms = number(value);
  if (!ms || !(*ms >= range.least && *ms <= range.most)) {
    fail("bad_request: " + std::string(range.key) + " must be a number from " +
         std::to_string(static_cast<int>(range.least)) + " to " + std::to_string(static_cast<int>(range.most)));
  }
  return capture::Millis(*ms);
}

// The pause of today, measured; "by" is "fixed".
capture::Settled pauseFixed(double seconds) {
  const capture::SettleClock::time_point start = capture::SettleClock::now();
  spin(seconds);
  return {capture::SettleClock::now() - start, capture::SettleEnd::kFixed};
}

// The settle step; none when the request did not ask for one by name.
std::optional<capture::Settled> settle() {
  if (settlePlan.watch) {
    capture::Settled settled =
        capture::settleOnScreen(*settlePlan.watch, capture::settleArea(captureOptions()), settlePlan.rule);
    settlePlan.watch.reset();
    return settled;
  }
  // Without "auto", or without DAMAGE on the server to tell when the screen settles: today's pause.
  capture::Settled paused = pauseFixed(secondsField("settle_ms", kDefaultSettleSeconds, kMaxSettleSeconds));
  if (settlePlan.mode == SettleMode::kUnasked) return std::nullopt;
  return paused;
}

}  // namespace

void prepareSettle(bool watchScreen) {
  const Json* mode = field(request, "settle");
  if (mode == nullptr) return;
  if (!mode->is_string() || (*mode != "auto" && *mode != "fixed")) {
    fail(R"(bad_request: settle must be "auto" or "fixed")");
  }
  settlePlan.rule.quiet = rangedField(kQuietRange);
  settlePlan.rule.react = rangedField(kReactRange);
  settlePlan.reactGiven = field(request, kReactRange.key) != nullptr;
  if (*mode == "fixed") {
    settlePlan.mode = SettleMode::kFixed;
    return;
  }
  settlePlan.mode = SettleMode::kAuto;
  settlePlan.rule.limit =
      capture::Millis(1000 * secondsField("settle_ms", kDefaultSettleBoundSeconds, kMaxSettleSeconds));
  if (watchScreen) settlePlan.watch = platform::DamageWatch::start();
}

const Json* captureOptions() {
  const Json* value = field(request, "capture");
  return value != nullptr && value->is_object() ? value : nullptr;
}

namespace {

// The snapshot without a picture.
Json bareState(const Display& display) {
  Point cursor = displays::cursorPoint();
  return Json{
      {"ok", true},
      {"op", op},
      {"version", helperVersion},
      {"display", displays::describe(display)},
      {"frontmost", apps::frontmostApp()},
      {"secure_input", input::secureInputOn()},
      {"cursor", {{"x", cursor.x}, {"y", cursor.y}}},
  };
}

// Adds the picture the capture options ask for to the snapshot; ends the run with the snapshot
// as it is when none can be had.
void addCapture(Json& snapshot, const Json& options, const Display& display) {
  if (!platform::screenReadable()) fail("screen_recording_denied", std::move(snapshot));
  capture::Captured shot = capture::capture(options, display);
  if (!shot.object) fail(shot.error, std::move(snapshot));
  snapshot["screenshot"] = std::move(*shot.object);
}

}  // namespace

Json state(bool includeCapture) {
  const Json* options = captureOptions();
  Display display = capture::captureDisplayChoice(options);
  Json snapshot = bareState(display);
  if (includeCapture && options != nullptr) addCapture(snapshot, *options, display);
  return snapshot;
}

void refuseMalformedRegion() {
  const Json* options = captureOptions();
  if (options != nullptr && capture::readRegion(*options).kind == capture::RegionOption::Kind::kMalformed) {
    fail(capture::kMalformedRegion);
  }
}

void refuseRegionOffDisplay() {
  const Json* options = captureOptions();
  if (options == nullptr) return;
  // Without a region the whole display is pictured (a malformed one was refused before the op).
  std::optional<Rect> region = capture::readRegion(*options).given();
  if (!region) return;
  // The display is chosen as the capture will choose it: by "display_id", else by the region,
  // which leaves no other choice once the region covers no pixel of any display.
  if (!capture::regionPart(capture::captureDisplayChoice(options).bounds, *region)) {
    fail(capture::kRegionOffDisplay, state(false));
  }
}

void settleAndReport() {
  std::optional<capture::Settled> settled = settle();
  capture::waitUntilStill(secondsField("still_ms", 0, kMaxStillSeconds));
  const Json* options = captureOptions();
  Display display = capture::captureDisplayChoice(options);
  Json snapshot = bareState(display);
  // Said before the picture is taken, so that a failed capture's answer says it too.
  if (settled) {
    snapshot["settled"] = {{"ms", std::llround(settled->took.count())},
                           {"by", capture::settleEndName(settled->by)}};
  }
  if (options != nullptr) addCapture(snapshot, *options, display);
  emit(std::move(snapshot));
}

void requireInput() {
  if (!platform::inputTrusted()) fail("accessibility_denied", state(false));
}

void spin(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void handleProbe() {
  Json snapshot = state(false);
  snapshot["permissions"] = permissions();
  if (std::optional<Point> p = point(request, "x", "y")) {
    std::optional<Json> app = apps::appAt(displays::clampToDisplay(*p));
    snapshot["app_at"] = app ? std::move(*app) : Json(nullptr);
  }
  emit(std::move(snapshot));
}

void handleObserve() {
  // Nothing acted, so nothing is waited for to react: a still screen ends after the quiet
  // interval, drawing in progress when the op came is waited for until it stops. A caller that
  // acted in an earlier request may still ask for a reaction window.
  if (!settlePlan.reactGiven) settlePlan.rule.react = settlePlan.rule.quiet;
  settleAndReport();
}

}  // namespace zivra::app
