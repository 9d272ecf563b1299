// Which display a snapshot reports and captures.
#pragma once

#include <optional>

#include "base/json.h"
#include "displays/display.h"
#include "base/geometry.h"

namespace zivra::displays {

// The display named by the value (the capture options' "display_id"), else the one holding most
// of `region` when one is given (ties: earlier in the list), else the one holding most of the
// frontmost application's front window, else the one under the pointer, else the main display.
// Never fails.
Display chooseDisplay(const Json* value, const std::optional<Rect>& region = std::nullopt);

}  // namespace zivra::displays
