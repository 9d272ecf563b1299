#include "app/snapshot.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/dispatch.h"
#include "app/globals.h"
#include "app/request.h"
#include "apps/windows.h"
#include "capture/pipeline.h"
#include "capture/region.h"
#include "capture/stillness.h"
#include "input/keyboard.h"
#include "platform/screen.h"

namespace zivra::app {
namespace {

constexpr double kDefaultSettleSeconds = 0.35;
constexpr double kMaxSettleSeconds = 5;
constexpr double kMaxStillSeconds = 3;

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

}  // namespace

const Json* captureOptions() {
  const Json* value = field(request, "capture");
  return value != nullptr && value->is_object() ? value : nullptr;
}

Json state(bool includeCapture) {
  const Json* options = captureOptions();
  Display display = capture::captureDisplayChoice(options);
  Point cursor = displays::cursorPoint();
  Json snapshot{
      {"ok", true},
      {"op", op},
      {"version", helperVersion},
      {"display", displays::describe(display)},
      {"frontmost", apps::frontmostApp()},
      {"secure_input", input::secureInputOn()},
      {"cursor", {{"x", cursor.x}, {"y", cursor.y}}},
  };
  if (!includeCapture || options == nullptr) return snapshot;
  if (!platform::screenReadable()) fail("screen_recording_denied", std::move(snapshot));
  capture::Captured shot = capture::capture(*options, display);
  if (!shot.object) fail(shot.error, std::move(snapshot));
  snapshot["screenshot"] = std::move(*shot.object);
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
  // The display is chosen as the capture will choose it: by "display_id", else by the region,
  // which leaves no other choice once the region covers no pixel of any display.
  if (!capture::shownArea(capture::readCaptureOptions(*options), capture::captureDisplayChoice(options))) {
    fail(capture::kRegionOffDisplay, state(false));
  }
}

void settleAndReport() {
  spin(secondsField("settle_ms", kDefaultSettleSeconds, kMaxSettleSeconds));
  capture::waitUntilStill(secondsField("still_ms", 0, kMaxStillSeconds));
  emit(state(true));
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

void handleObserve() { settleAndReport(); }

}  // namespace zivra::app
