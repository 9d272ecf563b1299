#include "capture/settle.h"

#include <algorithm>
#include <array>

#include "capture/region.h"

namespace zivra::capture {

std::string_view settleEndName(SettleEnd end) {
  static constexpr std::array<std::string_view, 4> kNames = {"quiet", "no_change", "limit", "fixed"};
  return kNames[static_cast<size_t>(end)];
}

namespace {

// The end, or the limit when that comes first.
SettlePoint settleWithin(const SettleRule& rule, SettlePoint end) {
  if (end.at > rule.limit) return {rule.limit, SettleEnd::kLimit};
  return end;
}

}  // namespace

SettlePoint settleEnd(const SettleRule& rule, const SettleSeen& seen) {
  const Millis quiet = seen.windowAppeared ? std::max(rule.quiet, rule.windowQuiet) : rule.quiet;
  if (!seen.lastChange) return settleWithin(rule, {rule.react, SettleEnd::kNoChange});
  const Millis quieted = *seen.lastChange + quiet;
  // Before a reaction has come, the reaction window runs its whole course.
  return settleWithin(rule, {seen.reacted ? quieted : std::max(quieted, rule.react), SettleEnd::kQuiet});
}

Rect settleArea(displays::Desktop& desktop, const Json* captureOptions) {
  // A region is watched as asked; drawing off every display is never reported anyway.
  if (captureOptions != nullptr) {
    if (std::optional<Rect> region = displays::readRegion(*captureOptions).given()) return *region;
  }
  return captureDisplayChoice(desktop, captureOptions).bounds;
}

Settled settleOnScreen(platform::DamageWatch& watch, const Rect& area, const SettleRule& rule) {
  const SettleClock::time_point acted = SettleClock::now();
  // What was drawn while the op acted counts as drawn at the moment it finished, so the quiet
  // interval never starts before the op has acted. It is no reaction yet: an application may
  // draw at once as the keys go down (GTK's text view redraws) and draw what the op asked for a
  // hundred milliseconds later (a new window). Nor is a caret's blink, at any time.
  SettleSeen seen;
  auto take = [&seen](const platform::DamageWatch::Seen& change, Millis at, bool whileActing) {
    if (!change) return;
    seen.lastChange = at;
    seen.reacted = seen.reacted || change.window || (!whileActing && change.thickest > kCaretThickness);
    seen.windowAppeared = seen.windowAppeared || change.window;
  };
  take(watch.sinceLastLook(area), Millis(0), true);
  while (true) {
    const SettlePoint end = settleEnd(rule, seen);
    const SettleClock::time_point deadline = acted + std::chrono::duration_cast<SettleClock::duration>(end.at);
    std::optional<platform::DamageWatch::Change> change = watch.nextChange(area, deadline);
    if (!change) return {SettleClock::now() - acted, end.by};
    take(change->seen, change->at - acted, false);
  }
}

}  // namespace zivra::capture
