/*
 * Decides whether an input operation may go on, returning either nothing or the failure to answer
 * with, before a handler opens a sink.
 */
#include "input/gate.h"

#include "displays/region.h"

namespace zivra::input {

std::optional<bool> secureInputOn(platform::Platform& platform) { return platform.secureInput(); }

std::optional<Outcome> refuseUntrustedInput(displays::Desktop& desktop) {
  if (desktop.platform.inputTrusted()) return std::nullopt;
  return Outcome::failureWithSnapshot("accessibility_denied");
}

std::optional<Outcome> refuseInput(const Request& request, displays::Desktop& desktop, bool keyboard) {
  if (auto refused = refuseUntrustedInput(desktop)) return refused;
  // A window system that cannot tell counts as not held, so keys still go out there.
  if (keyboard && secureInputOn(desktop.platform).value_or(false)) return Outcome::failureWithSnapshot("secure_input");
  return displays::refuseRegionOffDisplay(request, desktop.displays);
}

}  // namespace zivra::input
