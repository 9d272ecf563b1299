// The composer: what an operation did (its Outcome) becomes the one response line. It settles
// after acting (a fixed pause, or until the screen has settled), waits for stillness, takes the
// snapshot and the picture where the Outcome asks for them, and shapes failures.
#pragma once

#include <memory>
#include <optional>

#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "capture/settle.h"
#include "displays/display.h"
#include "platform/damage_watch.h"

namespace zivra::app {

// The longest pause "settle_ms" asks for.
inline constexpr double kMaxSettleSeconds = 5;

// How a request asked to settle after acting, read before the op acts.
struct SettlePlan {
  // Not at all by name (the fixed pause, no "settled" in the answer), with the fixed pause, or
  // until the screen has settled.
  enum class Mode { kUnasked, kFixed, kAuto };
  Mode mode = Mode::kUnasked;
  capture::SettleRule rule;
  bool reactGiven = false;  // the request gave "react_ms"
  // Running from before the op acts; none without "auto", for an op that does not settle, or
  // where the window system cannot report drawing.
  std::unique_ptr<platform::DamageWatch> watch;
};

// Whether an operation settles: not at all, after it acted, or as an observing op that acted on
// nothing (its wait under "auto" has no reaction window unless the request gives "react_ms": a
// still screen ends after the quiet interval, drawing in progress when it came is waited for).
enum class Settles { kNo, kAfterActing, kObserving };

// Reads "settle" ("auto" or "fixed"), "quiet_ms" and "react_ms" and, for "auto" with an op that
// settles, starts watching the screen. The bad_request naming the field when one is not usable.
// Without "settle" the plan is kUnasked and the other two are not read.
OrFailure<SettlePlan> prepareSettle(const Request& request, displays::Desktop& desktop, Settles settles);

// The answer the outcome stands for (see Outcome): with Base kSettled, first the pause the plan
// asks for ("settle_ms", default 350 ms, at most 5 s; under "auto" until the screen has settled,
// bounded by "settle_ms", default 2 s), then up to "still_ms" (at most 3 s) for the screen to stop
// changing; then the snapshot, with the picture where asked, and "settled": {"ms", "by"} when the
// request named "settle" (also when the picture then fails).
Json compose(const Request& request, displays::Desktop& desktop, SettlePlan& plan, Outcome outcome);

}  // namespace zivra::app
