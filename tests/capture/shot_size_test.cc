/*
 * Checks how shotSize fits a display's pixel size under a limit on its longer side. Each row holds
 * a display size, a limit and the expected result, from common screens to limits that are zero,
 * negative, infinite or not a number.
 */
#include "capture/shot_size.h"

#include <gtest/gtest.h>

#include <limits>

namespace zivra::capture {
namespace {

// Only the pixel size is set; the other fields keep their defaults.
displays::Display display(int64_t pixelWidth, int64_t pixelHeight) {
  displays::Display d;
  d.pixelWidth = pixelWidth;
  d.pixelHeight = pixelHeight;
  return d;
}

// For 1000x333 at 500 the height is 166.5, rounded to 167. For 4000x10 at 100 it is 0.25, raised
// to 1.
TEST(ShotSizeTest, LongSideLimitsWithoutEnlarging) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* label;
    int64_t width;
    int64_t height;
    double maxLongSide;
    ShotSize expected;
  } cases[] = {
      {"default on 2560x1600", 2560, 1600, 1280, {1280, 800}},
      {"default on 1920x1080", 1920, 1080, 1280, {1280, 720}},
      {"portrait", 1080, 1920, 1280, {720, 1280}},
      {"no enlargement", 640, 400, 900, {640, 400}},
      {"smaller", 640, 400, 320, {320, 200}},
      {"zero", 640, 400, 0, {1, 1}},
      {"negative", 640, 400, -5, {1, 1}},
      {"huge negative", 640, 400, -1e300, {1, 1}},
      {"minus infinity", 640, 400, -kInf, {1, 1}},
      {"infinity", 640, 400, kInf, {640, 400}},
      {"NaN keeps full size", 640, 400, kNaN, {640, 400}},
      {"halves round away from zero", 1000, 333, 500, {500, 167}},
      {"short side never below 1", 4000, 10, 100, {100, 1}},
      {"empty display counts as 1x1", 0, 0, 1280, {1, 1}},
      {"fractional limit", 1920, 1080, 100.4, {100, 56}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shotSize(display(c.width, c.height), c.maxLongSide), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace zivra::capture
