// Screenshots: capture options in, the capture object out.
#pragma once

#include <optional>

#include "app/json.h"
#include "displays/display.h"

namespace zivra::capture {

// The capture object {"media_type", "data", "width", "height", "quality"} of the display under
// the given capture options; none when no picture could be made.
std::optional<Json> capture(const Json& options, const displays::Display& display);

}  // namespace zivra::capture
