// The pixel size of a screenshot.
#pragma once

#include <cstdint>

#include "displays/display.h"

namespace zivra::capture {

struct ShotSize {
  int64_t width = 1;
  int64_t height = 1;
  bool operator==(const ShotSize&) const = default;
};

// The display's pixel size (each side at least 1) scaled so that the longer side is at most
// `maxLongSide`, never enlarged; sides rounded half away from zero and at least 1. A NaN
// `maxLongSide` keeps the full size; zero or negative gives 1 x 1.
ShotSize shotSize(const displays::Display& display, double maxLongSide);

}  // namespace zivra::capture
