// The active displays, enumerated once per run, and the mappings between displays, points and
// rectangles. Coordinates are root coordinates (one unit is one pixel).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/geometry.h"
#include "platform/screen.h"

namespace zivra::displays {

struct Display {
  uint32_t id = 0;
  int64_t index = 0;
  Rect bounds;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  bool isMain = false;
};

// Orders the window system's monitors: mirrors dropped (the main one always kept), main first,
// then by left edge, then by top edge; ties keep the system's order.
std::vector<Display> orderDisplays(const platform::MonitorList& monitors);

// The active displays in that order; called once at start-up to fill the `displays` global.
std::vector<Display> activeDisplays();

// The first display marked main, else the first display, else one made from the root window.
Display mainDisplay();

// The display whose id the value names after numeric coercion; none when the value is missing,
// not numeric, has no unsigned 32-bit truncation, or names no display.
std::optional<Display> displayWithID(const Json* value);

// The first display whose bounds contain the point (left/top edges inside, right/bottom not).
std::optional<Display> displayContaining(Point p);

// The pointer location, or (0, 0) when it cannot be read.
Point cursorPoint();

// The point moved into the display named by the request's top-level "display_id", else the
// display containing it, else the main display; the far edges are clamped to max - 1.
Point clampToDisplay(Point p);

// Clamps the point into the given bounds: x into [minX, maxX - 1], y into [minY, maxY - 1],
// lower bound first.
Point clampInto(const Rect& bounds, Point p);

// The display that overlaps the rectangle with the largest area (ties: earlier in the list);
// none when no display overlaps with a positive area.
std::optional<Display> displayHolding(const Rect& r);

// The ten-key description object of a display.
Json describe(const Display& display);

// Truncates a coerced number to an unsigned 32-bit id; none when it is not finite or outside
// (-1, 2^32).
std::optional<uint32_t> displayIdFromNumber(double value);

// The "displays" operation.
[[noreturn]] void handleDisplays();

}  // namespace zivra::displays
