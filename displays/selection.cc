#include "displays/selection.h"

#include "app/globals.h"
#include "app/request.h"
#include "apps/windows.h"

namespace zivra::displays {

Display chooseDisplay(const Json* value, const std::optional<Rect>& region) {
  // With one display every rule below ends at it: the front window and the pointer need not be
  // asked for (a dozen round trips to the server).
  if (app::displays.size() == 1) return app::displays.front();
  if (std::optional<double> n = app::number(value); n && !app::displays.empty()) {
    if (std::optional<uint32_t> id = displayIdFromNumber(*n)) {
      for (const Display& d : app::displays) {
        if (d.id == *id) return d;
      }
    }
  }
  if (region) {
    if (std::optional<Display> holding = displayHolding(*region)) return *holding;
  }
  if (std::optional<Rect> front = apps::frontWindowRect()) {
    if (std::optional<Display> holding = displayHolding(*front)) return *holding;
  }
  if (std::optional<Display> underPointer = displayContaining(cursorPoint())) return *underPointer;
  return mainDisplay();
}

}  // namespace zivra::displays
