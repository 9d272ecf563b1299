/*
 * Turns the window system's monitors into an ordered list of displays and finds the one that an
 * id, a point or a rectangle belongs to. readDesktop runs once: it passes the active monitors
 * through orderDisplays and stores the resulting DisplayList beside the platform. The lookups
 * return a copy or nothing, so clamp and chooseDisplay can try them from the most specific rule
 * down to the main display. That last step also works with an empty list, because the constructor
 * then takes the fallback monitor as main.
 */
#include "displays/display.h"

#include <algorithm>
#include <cmath>

namespace zivra::displays {
namespace {

Display mainOf(const std::vector<Display>& displays, const Display& fallback) {
  for (const Display& d : displays) {
    if (d.isMain) return d;
  }
  if (!displays.empty()) return displays.front();
  return fallback;
}

}  // namespace

std::vector<Display> orderDisplays(const platform::MonitorList& list) {
  std::vector<platform::Monitor> kept;
  for (const platform::Monitor& m : list.monitors) {
    // A main monitor that mirrors another must stay, or no entry would be marked isMain.
    if (m.id == list.mainId || !m.mirrors) kept.push_back(m);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const platform::Monitor& a, const platform::Monitor& b) {
                     // Testing both sides against mainId makes the main monitor compared with
                     // itself yield false, as the strict weak ordering of std::stable_sort
                     // requires.
                     if (a.id == list.mainId) return b.id != list.mainId;
                     if (b.id == list.mainId) return false;
                     if (a.bounds.minX() != b.bounds.minX()) return a.bounds.minX() < b.bounds.minX();
                     return a.bounds.minY() < b.bounds.minY();
                   });
  std::vector<Display> result;
  // The index is the position after filtering and sorting, so the main monitor has index 0
  // whenever it is listed.
  for (size_t i = 0; i < kept.size(); ++i) {
    const platform::Monitor& m = kept[i];
    // One point is one pixel unless the monitor says otherwise.
    result.push_back(Display{m.id, static_cast<int64_t>(i), m.bounds,
                             m.pixelWidth > 0 ? m.pixelWidth : static_cast<int64_t>(m.bounds.width),
                             m.pixelHeight > 0 ? m.pixelHeight : static_cast<int64_t>(m.bounds.height),
                             m.id == list.mainId});
  }
  return result;
}

// Members initialize in declaration order, so displays_ is filled before mainOf reads it.
// Declaring main_ first would break this. mainOf must get the member, because the parameter has
// already been moved from.
DisplayList::DisplayList(std::vector<Display> displays, Display fallbackMain)
    : displays_(std::move(displays)), main_(mainOf(displays_, fallbackMain)) {}

std::optional<uint32_t> displayIdFromNumber(double value) {
  // The range is tested before truncation: -0.5 becomes 0 and 4294967295.7 becomes 4294967295.
  // Converting a value outside it to uint32_t would be undefined behaviour.
  if (!std::isfinite(value) || value <= -1 || value >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(std::trunc(value));
}

std::optional<Display> DisplayList::withId(const Json* value) const {
  std::optional<double> n = number(value);
  if (!n) return std::nullopt;
  std::optional<uint32_t> id = displayIdFromNumber(*n);
  if (!id) return std::nullopt;
  for (const Display& d : displays_) {
    if (d.id == *id) return d;
  }
  return std::nullopt;
}

std::optional<Display> DisplayList::containing(Point p) const {
  for (const Display& d : displays_) {
    if (contains(d.bounds, p)) return d;
  }
  return std::nullopt;
}

Point clampInto(const Rect& bounds, Point p) {
  // On a display spanning 0 to 1920, x 2000 becomes 1919, and so does 1919.5. If the bounds are
  // narrower than 1, the upper limit wins and the result lies left of minX.
  return Point{std::min(std::max(p.x, bounds.minX()), bounds.maxX() - 1),
               std::min(std::max(p.y, bounds.minY()), bounds.maxY() - 1)};
}

// A named display wins even when the point lies on another one. A point in a gap between displays
// goes to the main display, not to the nearest.
Point DisplayList::clamp(Point p, const Json* displayId) const {
  std::optional<Display> target = withId(displayId);
  if (!target) target = containing(p);
  if (!target) target = main_;
  return clampInto(target->bounds, p);
}

std::optional<Display> DisplayList::holding(const Rect& r) const {
  double bestArea = 0;
  std::optional<Display> best;
  for (const Display& d : displays_) {
    std::optional<Rect> overlap = intersection(d.bounds, r);
    if (!overlap) continue;
    double area = overlap->width * overlap->height;
    // Starting from 0 with a strict comparison keeps out overlaps without area and leaves a tie
    // with the earlier display.
    if (area > bestArea) {
      bestArea = area;
      best = d;
    }
  }
  return best;
}

Json DisplayList::describe(const Display& d) const {
  // 3840 pixels across a width of 1920 give scale 2; a width of 0 gives 1 instead of a division by
  // zero.
  Json scale = d.bounds.width > 0 ? Json(static_cast<double>(d.pixelWidth) / d.bounds.width) : Json(1);
  // The count is at least 1 because the display described may be the fallback, which is not in the
  // list.
  return Json{
      {"id", d.id},
      {"index", d.index},
      {"count", displays_.empty() ? int64_t{1} : static_cast<int64_t>(displays_.size())},
      {"is_main", d.isMain},
      {"bounds", {{"x", d.bounds.x}, {"y", d.bounds.y}, {"width", d.bounds.width}, {"height", d.bounds.height}}},
      {"width", static_cast<int64_t>(d.bounds.width)},
      {"height", static_cast<int64_t>(d.bounds.height)},
      {"pixel_width", d.pixelWidth},
      {"pixel_height", d.pixelHeight},
      {"scale", scale},
  };
}

Desktop readDesktop(platform::Platform& platform) {
  // The fallback is read even when monitors are active, but it becomes main only if the ordered
  // list is empty.
  platform::Monitor fallback = platform.fallbackMainMonitor();
  return Desktop{platform,
                 DisplayList(orderDisplays(platform.activeMonitors()),
                             Display{fallback.id, 0, fallback.bounds, static_cast<int64_t>(fallback.bounds.width),
                                     static_cast<int64_t>(fallback.bounds.height), true})};
}

Point cursorPoint(platform::Platform& platform) { return platform.pointerLocation().value_or(Point{0, 0}); }

Display chooseDisplay(const DisplayList& displays, const Json* displayId, const std::optional<Rect>& region,
                      const std::function<std::optional<Rect>()>& frontWindow,
                      const std::function<Point()>& pointer) {
  // With one display every rule below ends at it: the front window and the pointer need not be
  // asked for (a dozen round trips to the server).
  if (displays.all().size() == 1) return displays.all().front();
  // An id that names no display is ignored, not refused. With an empty list each lookup fails, so
  // both callbacks run and main() returns the fallback.
  if (std::optional<Display> named = displays.withId(displayId)) return *named;
  if (region) {
    if (std::optional<Display> holding = displays.holding(*region)) return *holding;
  }
  if (std::optional<Rect> front = frontWindow()) {
    if (std::optional<Display> holding = displays.holding(*front)) return *holding;
  }
  if (std::optional<Display> underPointer = displays.containing(pointer())) return *underPointer;
  return displays.main();
}

Outcome handleDisplays(const Request& request, Desktop& desktop) {
  Json list = Json::array();
  // An empty list gives an empty array; the fallback main display is not reported here.
  for (const Display& d : desktop.displays.all()) list.push_back(desktop.displays.describe(d));
  return Outcome::answer(Json{{"ok", true}, {"op", request.op}, {"displays", std::move(list)}});
}

}  // namespace zivra::displays
