// The display a capture pictures, and the rectangle a picture shows. Coordinates are global (one
// unit is one pixel).
#pragma once

#include <optional>

#include "base/json.h"
#include "displays/display.h"
#include "displays/region.h"
#include "base/geometry.h"

namespace zivra::capture {

// The display a capture under these options pictures and the snapshot names: the one "display_id"
// names; else, with a region, the one holding the largest part of it (the first in display order
// on a tie); else the usual choice (displays::chooseDisplay). Null options: the usual choice.
displays::Display captureDisplayChoice(displays::Desktop& desktop, const Json* options);

// {"x", "y", "width", "height"} of the rectangle.
Json rectObject(const Rect& r);

}  // namespace zivra::capture
