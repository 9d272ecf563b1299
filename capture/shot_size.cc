#include "capture/shot_size.h"

#include <algorithm>
#include <cmath>

namespace zivra::capture {
namespace {

// Rounded half away from zero and at least 1; the clamp happens in double, so a product too
// large in magnitude for an integer still ends at 1.
int64_t side(double length) { return static_cast<int64_t>(std::max(std::round(length), 1.0)); }

}  // namespace

ShotSize shotSize(int64_t width, int64_t height, double maxLongSide, bool enlarge) {
  double w = static_cast<double>(std::max<int64_t>(width, 1));
  double h = static_cast<double>(std::max<int64_t>(height, 1));
  double longSide = std::max(w, h);
  double scale = 1.0;
  if (!std::isnan(maxLongSide)) {
    scale = std::min(maxLongSide / longSide, 1.0);
    if (enlarge && maxLongSide > longSide) {
      scale = std::min(maxLongSide, std::max(static_cast<double>(kMaxEnlargedSide), longSide)) / longSide;
    }
  }
  return ShotSize{side(w * scale), side(h * scale)};
}

ShotSize shotSize(const displays::Display& display, double maxLongSide) {
  return shotSize(display.pixelWidth, display.pixelHeight, maxLongSide, false);
}

}  // namespace zivra::capture
