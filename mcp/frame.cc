/*
 * Converts points and rectangles between a picture's pixels and the global coordinates it shows,
 * scaling by the ratio of the two sizes and shifting by the corner of the bounds. The frames for
 * this are built from JSON, either a response or a display entry, with missing, mistyped or
 * non-finite numbers giving none. Sizes of zero or less are refused in rectOf and frameOfResponse,
 * since the conversions divide by them.
 */
#include "mcp/frame.h"

#include <cmath>

#include "capture/shot_size.h"

namespace zivra::mcp {
namespace {

std::optional<double> finiteNumber(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<Rect> rectOf(const Json& value) {
  auto x = finiteNumber(value, "x");
  auto y = finiteNumber(value, "y");
  auto width = finiteNumber(value, "width");
  auto height = finiteNumber(value, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

}  // namespace

bool insidePicture(const Frame& frame, Point pixel) {
  return contains(Rect{0, 0, frame.width, frame.height}, pixel);
}

// With bounds starting at x = 100 and 1920 wide, shown 960 pixels wide, px = 10.7 names pixel 10,
// whose centre 10.5 maps to 100 + 21 = 121. toPixel takes 121 back: 21.5 / 2 = 10.75, so pixel 10.
Point toGlobal(const Frame& frame, Point pixel) {
  return Point{std::floor(frame.bounds.x + (std::floor(pixel.x) + 0.5) * frame.bounds.width / frame.width),
               std::floor(frame.bounds.y + (std::floor(pixel.y) + 0.5) * frame.bounds.height / frame.height)};
}

// Edges are mapped without rounding or the half-pixel shift: at that same scale, x = 10 with width
// 5 becomes 120 with width 10.
Rect toGlobal(const Frame& frame, const Rect& pixels) {
  auto corner = [&](double px, double py) {
    return Point{frame.bounds.x + px * frame.bounds.width / frame.width,
                 frame.bounds.y + py * frame.bounds.height / frame.height};
  };
  Point topLeft = corner(pixels.x, pixels.y);
  Point bottomRight = corner(pixels.x + pixels.width, pixels.y + pixels.height);
  return Rect{topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};
}

Point toPixel(const Frame& frame, Point global) {
  return Point{std::floor((std::floor(global.x) + 0.5 - frame.bounds.x) * frame.width / frame.bounds.width),
               std::floor((std::floor(global.y) + 0.5 - frame.bounds.y) * frame.height / frame.bounds.height)};
}

std::optional<Frame> frameOfResponse(const Json& response) {
  if (!response.is_object()) return std::nullopt;
  auto shot = response.find("screenshot");
  if (shot == response.end() || !shot->is_object()) return std::nullopt;
  auto width = finiteNumber(*shot, "width");
  auto height = finiteNumber(*shot, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  std::optional<Rect> bounds;
  if (auto it = shot->find("bounds"); it != shot->end()) bounds = rectOf(*it);
  // Bounds that are present but unusable also fall back to the display's.
  if (!bounds) {
    auto display = response.find("display");
    if (display != response.end() && display->is_object() && display->contains("bounds")) {
      bounds = rectOf((*display)["bounds"]);
    }
  }
  if (!bounds) return std::nullopt;
  return Frame{*bounds, *width, *height};
}

std::optional<Frame> frameOfDisplay(const Json& display, double maxLongSide) {
  if (!display.is_object() || !display.contains("bounds")) return std::nullopt;
  std::optional<Rect> bounds = rectOf(display["bounds"]);
  auto pixelWidth = finiteNumber(display, "pixel_width");
  auto pixelHeight = finiteNumber(display, "pixel_height");
  if (!bounds || !pixelWidth || !pixelHeight) return std::nullopt;
  // The pixel size decides only how large the picture is; the area shown stays the display's
  // bounds, and the two may differ.
  capture::ShotSize size = capture::shotSize(static_cast<int64_t>(*pixelWidth),
                                             static_cast<int64_t>(*pixelHeight), maxLongSide, false);
  return Frame{*bounds, static_cast<double>(size.width), static_cast<double>(size.height)};
}

}  // namespace zivra::mcp
