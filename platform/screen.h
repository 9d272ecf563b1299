// Monitors, the pointer and the two permissions, as the window system reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/input_events.h"

namespace zivra::platform {

struct Monitor {
  uint32_t id = 0;  // the monitor's name atom: stable while the server runs
  Rect bounds;      // root coordinates; pixel size equals it (scale 1)
  // The monitor this one mirrors: an earlier-listed or the main monitor with the same rectangle.
  std::optional<uint32_t> mirrors;
};

struct MonitorList {
  std::vector<Monitor> monitors;  // active monitors, in the server's order
  uint32_t mainId = 0;            // the primary, else the one at (0,0), else the first
};

// The active monitors (RandR 1.5). Without RandR, one monitor covering the root window; without
// a server, an empty list.
MonitorList activeMonitors();

// Stands in for the main display when the monitor list is empty: the root window's rectangle
// with id 0, or an empty rectangle without a server.
Monitor fallbackMainMonitor();

// The pointer position on the root window; none without a server.
std::optional<Point> pointerLocation();

// The release actions of the left, middle and right buttons that are down now (the buttons whose
// hold turns a click into a drag), from the core pointer state; empty when none is down or
// without a server.
std::vector<MouseAction> releasesOfHeldButtons();

// Input can be synthesised: the server offers XTEST.
bool inputTrusted();

// The screen can be read: a 1x1 image of the root window can be fetched.
bool screenReadable();

}  // namespace zivra::platform
