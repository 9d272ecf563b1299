#include "capture/settle.h"

#include <algorithm>
#include <array>

#include "capture/region.h"

namespace zivra::capture {

std::string_view settleEndName(SettleEnd end) {
  static constexpr std::array<std::string_view, 4> kNames = {"quiet", "no_change", "limit", "fixed"};
  return kNames[static_cast<size_t>(end)];
}

SettlePoint settleEnd(const SettleRule& rule, std::optional<Millis> lastChange, bool windowAppeared) {
  const Millis quiet = windowAppeared ? std::max(rule.quiet, rule.windowQuiet) : rule.quiet;
  const SettlePoint natural = lastChange ? SettlePoint{*lastChange + quiet, SettleEnd::kQuiet}
                                         : SettlePoint{rule.react, SettleEnd::kNoChange};
  if (natural.at > rule.limit) return {rule.limit, SettleEnd::kLimit};
  return natural;
}

Rect settleArea(const Json* captureOptions) {
  // A region is watched as asked; drawing off every display is never reported anyway.
  if (captureOptions != nullptr) {
    if (std::optional<Rect> region = readRegion(*captureOptions).given()) return *region;
  }
  return captureDisplayChoice(captureOptions).bounds;
}

Settled settleOnScreen(platform::DamageWatch& watch, const Rect& area, const SettleRule& rule) {
  const SettleClock::time_point acted = SettleClock::now();
  // What was drawn while the op acted counts as a change at the moment it finished, so the quiet
  // interval is never cut short by drawing that came before the reaction it waits for.
  std::optional<Millis> lastChange;
  const platform::DamageWatch::Seen whileActing = watch.sinceLastLook(area);
  if (whileActing) lastChange = Millis(0);
  bool windowAppeared = whileActing.window;
  while (true) {
    const SettlePoint end = settleEnd(rule, lastChange, windowAppeared);
    const SettleClock::time_point deadline = acted + std::chrono::duration_cast<SettleClock::duration>(end.at);
    std::optional<platform::DamageWatch::Change> change = watch.nextChange(area, deadline);
    if (!change) return {SettleClock::now() - acted, end.by};
    lastChange = change->at - acted;
    windowAppeared = windowAppeared || change->seen.window;
  }
}

}  // namespace zivra::capture
