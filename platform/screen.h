// The monitors of a window system as records of our own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace zivra::platform {

struct Monitor {
  uint32_t id = 0;  // stable while the window system runs
  Rect bounds;      // global coordinates
  // The monitor this one mirrors: an earlier-listed or the main monitor with the same rectangle.
  std::optional<uint32_t> mirrors;
  // The size in pixels, where it differs from the bounds' (a scaled Wayland output); 0: the
  // bounds' size (one unit is one pixel, as on X11).
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
};

struct MonitorList {
  std::vector<Monitor> monitors;  // active monitors, in the server's order
  uint32_t mainId = 0;            // the primary, else the one at (0,0), else the first
};

}  // namespace zivra::platform
