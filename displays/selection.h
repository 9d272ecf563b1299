// Which display a snapshot reports and captures.
#pragma once

#include "base/json.h"
#include "displays/display.h"

namespace zivra::displays {

// The display named by the value (the capture options' "display_id"), else the one holding most
// of the frontmost application's front window, else the one under the pointer, else the main
// display. Never fails.
Display chooseDisplay(const Json* value);

}  // namespace zivra::displays
