// The coordinate frame: image pixels to global coordinates and back.
#include "mcp/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace zivra::mcp {
namespace {

// Checks the conversion between picture pixels and global screen coordinates, and how the frame
// behind it is read from JSON. A frame pairs the screen rectangle a picture shows with the
// picture's own size: their ratio is the scale and the rectangle's corner is the offset. Points
// and rectangles are converted through the frame, and frames come from a response or a display
// description. The tests share no state.
TEST(FrameTest, PicturePixelsMapToTheScreenPixelUnderTheirCentre) {
  // The expected values come from taking the whole pixel, moving to its centre, scaling, flooring
  // and adding the origin. At 1.5x, pixel 1279 gives 1279.5 x 1.5 = 1919.25, so 1919. With a
  // negative origin, 250.5 x 2 = 501 and -1000 + 501 = -499.
  struct Case {
    const char* label;
    Frame frame;
    Point pixel;
    Point global;
  } cases[] = {
      {"full size", {{0, 0, 1920, 1080}, 1920, 1080}, {500, 400}, {500, 400}},
      {"a fraction names the same pixel", {{0, 0, 1920, 1080}, 1920, 1080}, {500.9, 400.2}, {500, 400}},
      {"scaled down 1.5x", {{0, 0, 1920, 1080}, 1280, 720}, {640, 360}, {960, 540}},
      {"last pixel", {{0, 0, 1920, 1080}, 1280, 720}, {1279, 719}, {1919, 1079}},
      // 311.5 x 1.125 = 350.4: the corner (349.9) would lie in the pixel before.
      {"second monitor", {{1920, 0, 1440, 900}, 1280, 800}, {311, 311}, {2270, 350}},
      {"monitor above and left", {{-1000, -500, 1000, 500}, 500, 250}, {250, 125}, {-499, -249}},
      {"region enlarged", {{300, 200, 64, 36}, 1280, 720}, {640, 360}, {332, 218}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(toGlobal(c.frame, c.pixel), c.global);
  }
}

// Every pixel of a picture no larger than what it shows comes back as itself: a pixel the model
// moved to is the one the cursor then names.
TEST(FrameTest, EveryPicturePixelRoundTripsOnEverySizeAndMonitor) {
  const Rect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1440, 900}, {-1366, -200, 1366, 768}, {0, 1080, 3840, 2160}};
  const double longSides[] = {1280, 1000, 777, 1366};
  for (const Rect& bounds : monitors) {
    for (double longSide : longSides) {
      // The cap at 1 matters: in an enlarged picture several pixels share one screen pixel and
      // cannot all come back as themselves.
      double scale = std::min(1.0, longSide / std::max(bounds.width, bounds.height));
      // Each side is rounded by itself, so the two scales can differ slightly: 1440 x 900 at 777
      // gives a height of 485.6, rounded to 486.
      Frame frame{bounds, std::round(bounds.width * scale), std::round(bounds.height * scale)};
      SCOPED_TRACE(std::to_string(bounds.width) + " at " + std::to_string(frame.width));
      int failures = 0;
      for (double px = 0; px < frame.width; ++px) {
        // The diagonal visits each column and, as no monitor here is taller than wide, each row
        // too, without a double loop. Its y is fractional, hence the floor in the comparison.
        Point global = toGlobal(frame, Point{px, px * frame.height / frame.width});
        Point back = toPixel(frame, global);
        // The count rises only on a mismatch, as it stands behind the &&. The first four are
        // printed, the rest just counted.
        if (back != Point{px, std::floor(px * frame.height / frame.width)} && ++failures < 5) {
          ADD_FAILURE() << "pixel " << px << " came back as " << back.x << ", " << back.y;
        }
      }
      EXPECT_EQ(failures, 0);
    }
  }
}

// The picture is half open: 0 lies in it, its width and height do not. Truncating -0.1 to 0 would
// wrongly let it in.
TEST(FrameTest, PointsOutsideThePictureAreNotInIt) {
  Frame frame{{1920, 0, 1440, 900}, 1280, 800};
  struct Case {
    Point pixel;
    bool inside;
  } cases[] = {
      {{0, 0}, true},        {{1279.9, 799.9}, true}, {{1280, 0}, false},
      {{0, 800}, false},     {{-0.1, 5}, false},      {{5, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixel.x) + "," + std::to_string(c.pixel.y));
    EXPECT_EQ(insidePicture(frame, c.pixel), c.inside);
  }
  // The cursor on another monitor maps outside the picture, never onto its edge.
  EXPECT_EQ(toPixel(frame, Point{1919, 0}), (Point{-1, 0}));
  // 3360 is the first column past the monitor: 1440 / 1.125 = 1280, one past the last picture
  // pixel.
  EXPECT_EQ(toPixel(frame, Point{3360, 900}), (Point{1280, 800}));
}

// The scale is 1440 / 1280 = 1.125, so x is 1920 + 128 x 1.125 = 2064 and the width 256 x 1.125 =
// 288.
TEST(FrameTest, RegionsMapCornerToCorner) {
  Frame frame{{1920, 0, 1440, 900}, 1280, 800};
  EXPECT_EQ(toGlobal(frame, Rect{128, 80, 256, 160}), (Rect{2064, 90, 288, 180}));
}

// The picture size comes from the screenshot in both sources of bounds. A missing size, missing or
// empty bounds, or a response that is no object gives no frame instead of an error.
TEST(FrameTest, ResponseFramePrefersCaptureBoundsOverDisplay) {
  Json display = {{"bounds", {{"x", 1920}, {"y", 0}, {"width", 1440}, {"height", 900}}}};
  struct Case {
    const char* label;
    Json response;
    std::optional<Frame> frame;
  } cases[] = {
      {"display bounds",
       {{"display", display}, {"screenshot", {{"width", 1280}, {"height", 800}, {"data", "x"}}}},
       Frame{{1920, 0, 1440, 900}, 1280, 800}},
      {"capture bounds",
       {{"display", display},
        {"screenshot",
         {{"width", 1280}, {"height", 720}, {"bounds", {{"x", 2000}, {"y", 100}, {"width", 320}, {"height", 180}}}}}},
       Frame{{2000, 100, 320, 180}, 1280, 720}},
      {"no screenshot", {{"display", display}}, std::nullopt},
      {"screenshot without size", {{"display", display}, {"screenshot", {{"data", "x"}}}}, std::nullopt},
      {"no bounds anywhere", {{"screenshot", {{"width", 10}, {"height", 10}}}}, std::nullopt},
      {"empty bounds", {{"display", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}}}}, {"screenshot", {{"width", 10}, {"height", 10}}}}, std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(frameOfResponse(c.response), c.frame);
  }
}

// The longer side is brought down to the limit and the other follows: 1080 x 1920 at 1280 scales
// by 2/3 to 720 x 1280. Without a pixel size there is no frame, even when bounds are known.
TEST(FrameTest, DefaultFrameIsTheDisplayAtTheLongSideNeverEnlarged) {
  auto display = [](double x, double width, double height) {
    return Json{{"bounds", {{"x", x}, {"y", 0}, {"width", width}, {"height", height}}},
                {"pixel_width", width},
                {"pixel_height", height}};
  };
  struct Case {
    const char* label;
    Json display;
    double maxLongSide;
    std::optional<Frame> frame;
  } cases[] = {
      {"landscape", display(0, 1920, 1080), 1280, Frame{{0, 0, 1920, 1080}, 1280, 720}},
      {"portrait", display(0, 1080, 1920), 1280, Frame{{0, 0, 1080, 1920}, 720, 1280}},
      {"smaller than the limit", display(0, 800, 600), 1280, Frame{{0, 0, 800, 600}, 800, 600}},
      {"odd size rounds", display(1920, 1440, 900), 1000, Frame{{1920, 0, 1440, 900}, 1000, 625}},
      {"no pixel size", Json{{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}, 1280, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(frameOfDisplay(c.display, c.maxLongSide), c.frame);
  }
}

}  // namespace
}  // namespace zivra::mcp
