// Monitors, the pointer and the two permissions as the X server reports them. Every function
// takes the run's connection, null when no server is reachable.
#pragma once

#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/input_events.h"
#include "platform/screen.h"

namespace zivra::platform::x11 {

class XConnection;

// The active monitors (RandR 1.5), each named by its name atom. Without RandR, one monitor
// covering the root window; without a server, an empty list.
MonitorList activeMonitors(XConnection* x);

// Stands in for the main display when the monitor list is empty: the root window's rectangle
// with id 0, or an empty rectangle without a server.
Monitor fallbackMainMonitor(XConnection* x);

// The pointer position on the root window; none without a server.
std::optional<Point> pointerLocation(XConnection* x);

// The release actions of the left, middle and right buttons that are down now (the buttons whose
// hold turns a click into a drag), from the core pointer state; empty when none is down or
// without a server.
std::vector<MouseAction> releasesOfHeldButtons(XConnection* x);

// Input can be synthesised: the server offers XTEST.
bool inputTrusted(XConnection* x);

// The screen can be read: a 1x1 image of the root window can be fetched.
bool screenReadable(XConnection* x);

}  // namespace zivra::platform::x11
