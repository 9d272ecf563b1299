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

// An enlarged picture's longer side stops here: a tiny region asked up to a huge size would
// otherwise cost gigabytes.
inline constexpr int64_t kMaxEnlargedSide = 4096;

// A picture of width x height pixels (each side taken as at least 1) scaled so that the longer
// side is at most `maxLongSide`; sides rounded half away from zero and at least 1. A NaN
// `maxLongSide` keeps the size; zero or negative gives 1 x 1. Never enlarged, unless `enlarge`:
// then a smaller picture is scaled up so that its longer side is `maxLongSide`, at most
// kMaxEnlargedSide.
ShotSize shotSize(int64_t width, int64_t height, double maxLongSide, bool enlarge);

// shotSize of the display's pixel size, never enlarged.
ShotSize shotSize(const displays::Display& display, double maxLongSide);

}  // namespace zivra::capture
