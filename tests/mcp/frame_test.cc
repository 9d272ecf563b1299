// The coordinate frame: image pixels to global coordinates and back.
#include "mcp/frame.h"

#include <gtest/gtest.h>

namespace zivra::mcp {
namespace {

TEST(FrameTest, PixelsMapThroughBoundsAndSize) {
  struct Case {
    const char* label;
    Frame frame;
    Point pixel;
    Point global;
  } cases[] = {
      {"full size", {{0, 0, 1920, 1080}, 1920, 1080}, {500, 400}, {500, 400}},
      {"scaled down 1.5x", {{0, 0, 1920, 1080}, 1280, 720}, {640, 360}, {960, 540}},
      {"bottom-right corner", {{0, 0, 1920, 1080}, 1280, 720}, {1280, 720}, {1920, 1080}},
      {"second monitor", {{1920, 0, 1440, 900}, 1280, 800}, {100, 80}, {2032.5, 90}},
      {"monitor above and left", {{-1000, -500, 1000, 500}, 500, 250}, {250, 125}, {-500, -250}},
      {"region enlarged", {{300, 200, 64, 36}, 1280, 720}, {640, 360}, {332, 218}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(toGlobal(c.frame, c.pixel), c.global);
    EXPECT_EQ(toPixel(c.frame, c.global), c.pixel);
  }
}

TEST(FrameTest, PixelsRoundToWholePixelsHalfAwayFromZero) {
  Frame frame{{0, 0, 1920, 1080}, 1280, 720};
  EXPECT_EQ(toPixel(frame, Point{1000, 500}), (Point{667, 333}));
  EXPECT_EQ(toPixel(frame, Point{0.75, 0.75}), (Point{1, 1}));   // 0.5 rounds up
  EXPECT_EQ(toPixel(frame, Point{-0.75, 0}), (Point{-1, 0}));    // -0.5 rounds away from zero
  EXPECT_EQ(toPixel(frame, Point{3000, 0}), (Point{2000, 0}));   // off the picture stays off it
}

TEST(FrameTest, RegionsMapCornerToCorner) {
  Frame frame{{1920, 0, 1440, 900}, 1280, 800};
  EXPECT_EQ(toGlobal(frame, Rect{128, 80, 256, 160}), (Rect{2064, 90, 288, 180}));
}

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
