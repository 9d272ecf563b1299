// A region of the desktop as a request names it (the capture option "region"), and where it lies
// on the displays. Coordinates are global (one unit is one pixel).
#pragma once

#include <optional>
#include <string_view>

#include "base/geometry.h"
#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::displays {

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

// Reads options["region"]; numbers are coerced as zivra::number does.
RegionOption readRegion(const Json& options);

// The smallest rectangle of whole pixels that holds `r`: edges rounded outwards.
Rect wholePixels(const Rect& r);

// The part of `region` on the display with bounds `display`: their overlap. None when it holds no
// whole pixel (the two do not overlap or only touch). REQUIRES: both of whole pixels.
std::optional<Rect> regionPart(const Rect& display, const Rect& region);

// True iff the capture options hold a region that covers no pixel of the display a capture
// under them would picture: the one "display_id" names, else the one holding most of the region
// (a region that overlaps no display covers no pixel of whichever display is chosen). False for
// null options, no region or a malformed one.
bool regionOffDisplay(const DisplayList& displays, const Json* captureOptions);

// The failure kRegionOffDisplay with the snapshot when the request's capture options hold a region
// off the display (regionOffDisplay); none otherwise. The operations that act ask this before they
// do anything, so that nothing is done for a picture that could never be taken.
std::optional<Outcome> refuseRegionOffDisplay(const Request& request, const DisplayList& displays);

}  // namespace zivra::displays
