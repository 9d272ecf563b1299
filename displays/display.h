// The active displays, enumerated once per run, and the mappings between displays, points and
// rectangles. Coordinates are global (one unit is one pixel).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "platform/platform.h"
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

// The displays of a run, read once at start and never changed.
class DisplayList {
 public:
  // `displays` in order (orderDisplays); `fallbackMain` stands in for the main display when the
  // list is empty.
  DisplayList(std::vector<Display> displays, Display fallbackMain);

  const std::vector<Display>& all() const { return displays_; }

  // The first display marked main, else the first display, else the fallback.
  const Display& main() const { return main_; }

  // The display whose id the value names after numeric coercion; none when the value is missing,
  // not numeric, has no unsigned 32-bit truncation, or names no display.
  std::optional<Display> withId(const Json* value) const;

  // The first display whose bounds contain the point (left/top edges inside, right/bottom not).
  std::optional<Display> containing(Point p) const;

  // The display that overlaps the rectangle with the largest area (ties: earlier in the list);
  // none when no display overlaps with a positive area.
  std::optional<Display> holding(const Rect& r) const;

  // The point moved into the display `displayId` names (the request's top-level "display_id"),
  // else the display containing it, else the main display; the far edges are clamped to max - 1.
  Point clamp(Point p, const Json* displayId) const;

  // The ten-key description object of a display.
  Json describe(const Display& display) const;

 private:
  std::vector<Display> displays_;
  Display main_;
};

// The desktop one run works on: its window system, and the displays read from it at start.
struct Desktop {
  platform::Platform& platform;
  DisplayList displays;
};

// Reads the active displays of the platform, once per run.
Desktop readDesktop(platform::Platform& platform);

// The pointer location, or (0, 0) when it cannot be read.
Point cursorPoint(platform::Platform& platform);

// Clamps the point into the given bounds: x into [minX, maxX - 1], y into [minY, maxY - 1],
// lower bound first.
Point clampInto(const Rect& bounds, Point p);

// Truncates a coerced number to an unsigned 32-bit id; none when it is not finite or outside
// (-1, 2^32).
std::optional<uint32_t> displayIdFromNumber(double value);

// The display a snapshot reports and a capture pictures: the one `displayId` names (the capture
// options' "display_id"), else the one holding most of `region` when one is given (ties: earlier
// in the list), else the one holding most of the front window (`frontWindow`, asked only then),
// else the one under the pointer (`pointer`, asked only then), else the main display. With one
// display nothing is asked. Never fails.
Display chooseDisplay(const DisplayList& displays, const Json* displayId, const std::optional<Rect>& region,
                      const std::function<std::optional<Rect>()>& frontWindow,
                      const std::function<Point()>& pointer);

// The "displays" operation.
Outcome handleDisplays(const Request& request, Desktop& desktop);

}  // namespace zivra::displays
