#include "displays/display.h"

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/request.h"

namespace zivra::displays {

std::vector<Display> orderDisplays(const platform::MonitorList& list) {
  std::vector<platform::Monitor> kept;
  for (const platform::Monitor& m : list.monitors) {
    if (m.id == list.mainId || !m.mirrors) kept.push_back(m);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const platform::Monitor& a, const platform::Monitor& b) {
                     if (a.id == list.mainId) return b.id != list.mainId;
                     if (b.id == list.mainId) return false;
                     if (a.bounds.minX() != b.bounds.minX()) return a.bounds.minX() < b.bounds.minX();
                     return a.bounds.minY() < b.bounds.minY();
                   });
  std::vector<Display> result;
  for (size_t i = 0; i < kept.size(); ++i) {
    const platform::Monitor& m = kept[i];
    // Monitors have no separate mode: one point is one pixel.
    result.push_back(Display{m.id, static_cast<int64_t>(i), m.bounds,
                             static_cast<int64_t>(m.bounds.width),
                             static_cast<int64_t>(m.bounds.height), m.id == list.mainId});
  }
  return result;
}

std::vector<Display> activeDisplays() { return orderDisplays(platform::activeMonitors()); }

Display mainDisplay() {
  for (const Display& d : app::displays) {
    if (d.isMain) return d;
  }
  if (!app::displays.empty()) return app::displays.front();
  platform::Monitor m = platform::fallbackMainMonitor();
  return Display{m.id, 0, m.bounds, static_cast<int64_t>(m.bounds.width),
                 static_cast<int64_t>(m.bounds.height), true};
}

std::optional<uint32_t> displayIdFromNumber(double value) {
  if (!std::isfinite(value) || value <= -1 || value >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(std::trunc(value));
}

std::optional<Display> displayWithID(const Json* value) {
  std::optional<double> n = app::number(value);
  if (!n) return std::nullopt;
  std::optional<uint32_t> id = displayIdFromNumber(*n);
  if (!id) return std::nullopt;
  for (const Display& d : app::displays) {
    if (d.id == *id) return d;
  }
  return std::nullopt;
}

std::optional<Display> displayContaining(Point p) {
  for (const Display& d : app::displays) {
    if (contains(d.bounds, p)) return d;
  }
  return std::nullopt;
}

Point cursorPoint() { return platform::pointerLocation().value_or(Point{0, 0}); }

Point clampInto(const Rect& bounds, Point p) {
  return Point{std::min(std::max(p.x, bounds.minX()), bounds.maxX() - 1),
               std::min(std::max(p.y, bounds.minY()), bounds.maxY() - 1)};
}

Point clampToDisplay(Point p) {
  std::optional<Display> target = displayWithID(app::field(app::request, "display_id"));
  if (!target) target = displayContaining(p);
  if (!target) target = mainDisplay();
  return clampInto(target->bounds, p);
}

std::optional<Display> displayHolding(const Rect& r) {
  double bestArea = 0;
  std::optional<Display> best;
  for (const Display& d : app::displays) {
    std::optional<Rect> overlap = intersection(d.bounds, r);
    if (!overlap) continue;
    double area = overlap->width * overlap->height;
    if (area > bestArea) {
      bestArea = area;
      best = d;
    }
  }
  return best;
}

Json describe(const Display& d) {
  Json scale = d.bounds.width > 0 ? Json(static_cast<double>(d.pixelWidth) / d.bounds.width) : Json(1);
  return Json{
      {"id", d.id},
      {"index", d.index},
      {"count", app::displays.empty() ? int64_t{1} : static_cast<int64_t>(app::displays.size())},
      {"is_main", d.isMain},
      {"bounds", {{"x", d.bounds.x}, {"y", d.bounds.y}, {"width", d.bounds.width}, {"height", d.bounds.height}}},
      {"width", static_cast<int64_t>(d.bounds.width)},
      {"height", static_cast<int64_t>(d.bounds.height)},
      {"pixel_width", d.pixelWidth},
      {"pixel_height", d.pixelHeight},
      {"scale", scale},
  };
}

void handleDisplays() {
  Json list = Json::array();
  for (const Display& d : app::displays) list.push_back(describe(d));
  app::emit(Json{{"ok", true}, {"op", app::op}, {"displays", std::move(list)}});
}

}  // namespace zivra::displays
