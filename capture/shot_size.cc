#include "capture/shot_size.h"

#include <algorithm>
#include <cmath>

namespace zivra::capture {
namespace {

// Rounded half away from zero and at least 1; the clamp happens in double, so a product too
// large in magnitude for an integer still ends at 1.
int64_t side(double length) { return static_cast<int64_t>(std::max(std::round(length), 1.0)); }

}  // namespace

ShotSize shotSize(const displays::Display& display, double maxLongSide) {
  double width = static_cast<double>(std::max<int64_t>(display.pixelWidth, 1));
  double height = static_cast<double>(std::max<int64_t>(display.pixelHeight, 1));
  double scale = std::isnan(maxLongSide) ? 1.0 : std::min(maxLongSide / std::max(width, height), 1.0);
  return ShotSize{side(width * scale), side(height * scale)};
}

}  // namespace zivra::capture
