/*
 * Gathers what displays::chooseDisplay needs from the desktop and the options, and turns a
 * rectangle into JSON.
 */
#include "capture/region.h"

#include "apps/windows.h"

namespace zivra::capture {

displays::Display captureDisplayChoice(displays::Desktop& desktop, const Json* options) {
  platform::Platform& platform = desktop.platform;
  // Handed over as callables, so nothing is looked up here; they hold the platform by reference
  // and must not outlive this call.
  auto frontWindow = [&platform] { return apps::frontWindowRect(platform); };
  auto pointer = [&platform] { return displays::cursorPoint(platform); };
  if (options == nullptr) return displays::chooseDisplay(desktop.displays, nullptr, std::nullopt, frontWindow, pointer);
  return displays::chooseDisplay(desktop.displays, field(*options, "display_id"), displays::readRegion(*options).given(),
                                 frontWindow, pointer);
}

Json rectObject(const Rect& r) {
  return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

}  // namespace zivra::capture
