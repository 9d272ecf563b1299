// A close look at part of the screen: the capture option "region", where it lies on a display,
// and the rectangle a picture shows. Coordinates are root coordinates (one unit is one pixel).
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "displays/display.h"
#include "base/geometry.h"

namespace zivra::capture {

inline constexpr std::string_view kMalformedRegion =
    "bad_request: region needs numbers x, y, width and height, with width and height above 0";
inline constexpr std::string_view kRegionOffDisplay = "bad_request: region covers no pixel of the display";

// The "region" of capture options as read.
struct RegionOption {
  enum class Kind {
    kAbsent,     // no "region", or null
    kMalformed,  // not an object; "x", "y", "width" or "height" missing, not numeric or not
                 // finite; width or height 0 or less
    kGiven,
  };
  Kind kind = Kind::kAbsent;
  Rect rect;  // kGiven only: widened to whole pixels (see wholePixels)

  std::optional<Rect> given() const { return kind == Kind::kGiven ? std::optional<Rect>(rect) : std::nullopt; }
};

// Reads options["region"]; numbers are coerced as app::number does.
RegionOption readRegion(const Json& options);

// The smallest rectangle of whole pixels that holds `r`: edges rounded outwards.
Rect wholePixels(const Rect& r);

// The part of `region` on the display with bounds `display`: their overlap. None when it holds no
// whole pixel (the two do not overlap or only touch). REQUIRES: both of whole pixels.
std::optional<Rect> regionPart(const Rect& display, const Rect& region);

// The display a capture under these options pictures and the snapshot names: the one "display_id"
// names; else, with a region, the one holding the largest part of it (the first in display order
// on a tie); else the usual choice (displays::chooseDisplay). Null options: the usual choice.
displays::Display captureDisplayChoice(const Json* options);

// {"x", "y", "width", "height"} of the rectangle.
Json rectObject(const Rect& r);

}  // namespace zivra::capture
