/*
 * Reads a capture region from request JSON and decides whether it covers any pixel of the display
 * to be pictured. readRegion validates the numbers and widens them to whole pixels, which
 * regionPart relies on. regionOffDisplay joins both with the display lookup, and
 * refuseRegionOffDisplay turns its verdict into a failure.
 */
#include "displays/region.h"

#include <cmath>
#include <string>

namespace zivra::displays {

RegionOption readRegion(const Json& options) {
  const Json* value = field(options, "region");
  if (value == nullptr || value->is_null()) return {};
  RegionOption malformed{RegionOption::Kind::kMalformed, {}};
  if (!value->is_object()) return malformed;
  double sides[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    std::optional<double> n = number(field(*value, keys[i]));
    if (!n || !std::isfinite(*n)) return malformed;
    sides[i] = *n;
  }
  Rect rect{sides[0], sides[1], sides[2], sides[3]};
  // The right and bottom edges must be finite too: a width of 1e308 from x 1e308 is not.
  if (!(rect.width > 0) || !(rect.height > 0) || !std::isfinite(rect.maxX()) || !std::isfinite(rect.maxY())) {
    return malformed;
  }
  return RegionOption{RegionOption::Kind::kGiven, wholePixels(rect)};
}

Rect wholePixels(const Rect& r) {
  // The size comes from the rounded edges, not from the rounded size: x 10.6 with width 1 ends at
  // 11.6, so left is 10, right is 12 and the width 2.
  double left = std::floor(r.minX());
  double top = std::floor(r.minY());
  return Rect{left, top, std::ceil(r.maxX()) - left, std::ceil(r.maxY()) - top};
}

std::optional<Rect> regionPart(const Rect& display, const Rect& region) {
  std::optional<Rect> part = intersection(display, region);
  // With whole-pixel inputs the overlap's sides are whole numbers, so below 1 means 0.
  if (!part || part->width < 1 || part->height < 1) return std::nullopt;
  return part;
}

bool regionOffDisplay(const DisplayList& displays, const Json* captureOptions) {
  if (captureOptions == nullptr) return false;
  std::optional<Rect> region = readRegion(*captureOptions).given();
  if (!region) return false;
  std::optional<Display> display = displays.withId(field(*captureOptions, "display_id"));
  if (!display) display = displays.holding(*region);
  // On a named display spanning 0 to 1920, a region starting at x 1920 counts as off it, even if a
  // neighbour holds the region.
  return !display || !regionPart(display->bounds, *region);
}

std::optional<Outcome> refuseRegionOffDisplay(const Request& request, const DisplayList& displays) {
  if (!regionOffDisplay(displays, request.captureOptions())) return std::nullopt;
  return Outcome::failureWithSnapshot(std::string(kRegionOffDisplay));
}

}  // namespace zivra::displays
