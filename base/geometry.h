// Points and rectangles in root-window coordinates: one unit is one pixel, the origin is the
// root's top-left corner, y grows downwards.
#pragma once

#include <algorithm>
#include <optional>

namespace zivra {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

// True iff the point lies inside: the left and top edges are inside, the right and bottom edges
// are not. An empty rectangle contains nothing.
inline bool contains(const Rect& r, const Point& p) {
  return r.width > 0 && r.height > 0 && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() &&
         p.y < r.maxY();
}

// The overlap of two rectangles; none when they do not overlap at all. Rectangles that only
// touch along an edge overlap in a rectangle of zero width or height.
inline std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  double left = std::max(a.minX(), b.minX());
  double top = std::max(a.minY(), b.minY());
  double right = std::min(a.maxX(), b.maxX());
  double bottom = std::min(a.maxY(), b.maxY());
  if (right < left || bottom < top) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

}  // namespace zivra
