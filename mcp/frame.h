// The coordinate frame of the picture a client was last sent. A model reads positions off the
// image it sees, so every point it names is in that image's pixel space; zivra wants global
// root-window coordinates. The frame holds the global rectangle an image shows and the image's
// pixel size, and maps between the two.
#pragma once

#include <optional>

#include "base/geometry.h"
#include "base/json.h"

namespace zivra::mcp {

// An image of `width` x `height` pixels showing the global rectangle `bounds`: the corner
// (0, 0) of the image is the top-left corner of bounds and the corner (width, height) its
// bottom-right corner. A point (px, py) names the picture pixel (floor(px), floor(py)).
struct Frame {
  Rect bounds;
  double width = 1;
  double height = 1;
  bool operator==(const Frame&) const = default;
};

// True iff the point names a pixel of the picture: 0 <= px < width and 0 <= py < height.
bool insidePicture(const Frame& frame, Point pixel);

// The screen pixel that shows the centre of the picture pixel a point names: for x,
// floor(bounds.x + (floor(px) + 0.5) * bounds.width / width), likewise for y. Whole numbers.
Point toGlobal(const Frame& frame, Point pixel);
// A rectangle given in image pixels, as the global rectangle between its mapped corners.
Rect toGlobal(const Frame& frame, const Rect& pixels);
// The picture pixel that shows the centre of the screen pixel holding `global`: the exact
// inverse of toGlobal, so that toPixel(toGlobal(p)) is the pixel p names whenever the picture
// is no larger than what it shows. Points outside bounds map outside the image (negative, or at
// or beyond width/height).
Point toPixel(const Frame& frame, Point global);

// The frame of the picture a zivra response carries: the "screenshot" object's "width" and
// "height", showing its "bounds" when present, else the response's "display"."bounds" (what a
// picture of a whole display shows). None when the response has no usable picture.
std::optional<Frame> frameOfResponse(const Json& response);

// The frame of a default screenshot of a display, given as a "displays" entry: its bounds at the
// pixel size the capture would scale it to (longer side at most `maxLongSide`, never enlarged).
// None when the entry lacks bounds or pixel size.
std::optional<Frame> frameOfDisplay(const Json& display, double maxLongSide);

}  // namespace zivra::mcp
