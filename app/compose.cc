#include "app/compose.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "app/request.h"
#include "app/snapshot.h"
#include "capture/stillness.h"

namespace zivra::app {
namespace {

constexpr double kDefaultSettleSeconds = 0.35;
constexpr double kMaxStillSeconds = 3;
// Under "auto" the pause is a bound, not a wait: a reaction still drawing after the fixed pause's
// 350 ms is waited for up to this.
constexpr double kDefaultSettleBoundSeconds = 2;

struct MillisecondRange {
  std::string_view key;
  double least;
  double most;
  double fallback;
};
constexpr MillisecondRange kQuietRange{"quiet_ms", 10, 1000, 60};
constexpr MillisecondRange kReactRange{"react_ms", 0, 2000, 150};

// A millisecond field as seconds: `fallback` when not numeric, 0 for negative or NaN, capped.
double secondsField(const Request& request, std::string_view key, double fallback, double cap) {
  std::optional<double> ms = request.number(key);
  double seconds = fallback;
  if (ms) {
    seconds = *ms / 1000;
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
  }
  return std::min(seconds, cap);
}

// The field's milliseconds; the fallback when absent; the bad_request naming the field when it is
// not a number in its range.
OrFailure<capture::Millis> rangedField(const Request& request, const MillisecondRange& range) {
  const Json* value = request.field(range.key);
  if (value == nullptr) return capture::Millis(range.fallback);
  std::optional<double> ms = number(value);
  if (!ms || !(*ms >= range.least && *ms <= range.most)) {
    return Outcome::failure("bad_request: " + std::string(range.key) + " must be a number from " +
                            std::to_string(static_cast<int>(range.least)) + " to " +
                            std::to_string(static_cast<int>(range.most)));
  }
  return capture::Millis(*ms);
}

void sleepSeconds(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The fixed pause, measured; "by" is "fixed".
capture::Settled pauseFixed(double seconds) {
  const capture::SettleClock::time_point start = capture::SettleClock::now();
  sleepSeconds(seconds);
  return {capture::SettleClock::now() - start, capture::SettleEnd::kFixed};
}

// The settle step; none when the request did not ask for one by name.
std::optional<capture::Settled> settle(const Request& request, displays::Desktop& desktop, SettlePlan& plan) {
  if (plan.watch) {
    capture::Settled settled =
        capture::settleOnScreen(*plan.watch, capture::settleArea(desktop, request.captureOptions()), plan.rule);
    plan.watch.reset();
    return settled;
  }
  // Without "auto", or where drawing cannot be watched: the fixed pause.
  capture::Settled paused =
      pauseFixed(secondsField(request, "settle_ms", kDefaultSettleSeconds, kMaxSettleSeconds));
  if (plan.mode == SettlePlan::Mode::kUnasked) return std::nullopt;
  return paused;
}

// The snapshot or the answer of its failure, with the outcome's fields added to a success.
Json withFields(Json answer, const Json& fields) {
  for (auto it = fields.begin(); it != fields.end(); ++it) answer[it.key()] = it.value();
  return answer;
}

}  // namespace

OrFailure<SettlePlan> prepareSettle(const Request& request, displays::Desktop& desktop, Settles settles) {
  SettlePlan plan;
  const Json* mode = request.field("settle");
  if (mode == nullptr) return plan;
  if (!mode->is_string() || (*mode != "auto" && *mode != "fixed")) {
    return Outcome::failure(R"(bad_request: settle must be "auto" or "fixed")");
  }
  OrFailure<capture::Millis> quiet = rangedField(request, kQuietRange);
  if (!quiet) return quiet.failure();
  OrFailure<capture::Millis> react = rangedField(request, kReactRange);
  if (!react) return react.failure();
  plan.rule.quiet = *quiet;
  plan.rule.react = *react;
  plan.reactGiven = request.field(kReactRange.key) != nullptr;
  // Nothing acted, so nothing is waited for to react: a caller that acted in an earlier request
  // may still ask for a reaction window.
  if (settles == Settles::kObserving && !plan.reactGiven) plan.rule.react = plan.rule.quiet;
  if (*mode == "fixed") {
    plan.mode = SettlePlan::Mode::kFixed;
    return plan;
  }
  plan.mode = SettlePlan::Mode::kAuto;
  plan.rule.limit = capture::Millis(
      1000 * secondsField(request, "settle_ms", kDefaultSettleBoundSeconds, kMaxSettleSeconds));
  if (settles != Settles::kNo) plan.watch = desktop.platform.watchDamage();
  return plan;
}

Json compose(const Request& request, displays::Desktop& desktop, SettlePlan& plan, Outcome outcome) {
  if (outcome.base == Outcome::Base::kNone) {
    if (outcome.failed()) return failureResponse(outcome.error, std::move(outcome.fields));
    return std::move(outcome.fields);
  }
  if (outcome.base == Outcome::Base::kSnapshot) {
    Json answer = withFields(state(request, desktop), outcome.fields);
    if (outcome.failed()) return failureResponse(outcome.error, std::move(answer));
    return answer;
  }
  // How the wait ended is said before the picture is taken, so that a failed capture's answer
  // says it too.
  Json before = Json::object();
  if (outcome.base == Outcome::Base::kSettled) {
    std::optional<capture::Settled> settled = settle(request, desktop, plan);
    capture::waitUntilStill(desktop, request.captureOptions(), secondsField(request, "still_ms", 0, kMaxStillSeconds));
    if (settled) {
      before["settled"] = {{"ms", std::llround(settled->took.count())}, {"by", capture::settleEndName(settled->by)}};
    }
  }
  Pictured pictured = stateWithPicture(request, desktop, before);
  if (pictured.failed) return std::move(pictured.answer);
  return withFields(std::move(pictured.answer), outcome.fields);
}

}  // namespace zivra::app
