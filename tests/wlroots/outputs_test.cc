// Monitor records and the layout made from a compositor's outputs.
#include "platform/wlroots/outputs.h"

#include <gtest/gtest.h>

namespace zivra::platform::wlroots {
namespace {

// Pixel sizes left at 0 stand for an output whose mode is not given; cases that test just the
// layout use that.
OutputInfo output(uint32_t id, Rect logical, int32_t pixelWidth = 0, int32_t pixelHeight = 0,
                  int32_t transform = 0) {
  OutputInfo o;
  o.id = id;
  o.logical = logical;
  o.pixelWidth = pixelWidth;
  o.pixelHeight = pixelHeight;
  o.transform = transform;
  return o;
}

TEST(OutputsTest, MonitorsMirrorsAndMain) {
  struct Case {
    const char* name;
    std::vector<OutputInfo> outputs;
    std::vector<uint32_t> ids;
    // Holds the id of the monitor mirrored, not its index. With three equal rectangles the third
    // names 1, not 2, so mirrors do not chain.
    std::vector<std::optional<uint32_t>> mirrors;
    // Stays 0 when there are no monitors.
    uint32_t mainId;
  } cases[] = {
      {"none", {}, {}, {}, 0},
      {"origin is main though listed second",
       {output(7, {1920, 0, 1280, 1024}), output(3, {0, 0, 1920, 1080})}, {7, 3}, {{}, {}}, 3},
      {"no output at the origin: the first",
       {output(7, {100, 0, 800, 600}), output(3, {900, 0, 800, 600})}, {7, 3}, {{}, {}}, 7},
      {"same rectangle mirrors the earliest",
       {output(1, {0, 0, 800, 600}), output(2, {0, 0, 800, 600}), output(3, {0, 0, 800, 600})},
       {1, 2, 3}, {{}, 1, 1}, 1},
      {"empty output left out", {output(1, {0, 0, 0, 0}), output(2, {0, 0, 800, 600})}, {2}, {{}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The monitors must keep the order of the outputs, even when the main one is listed second.
    MonitorList list = monitorsFrom(c.outputs);
    std::vector<uint32_t> ids;
    std::vector<std::optional<uint32_t>> mirrors;
    for (const Monitor& m : list.monitors) {
      ids.push_back(m.id);
      mirrors.push_back(m.mirrors);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(mirrors, c.mirrors);
    EXPECT_EQ(list.mainId, c.mainId);
  }
}

TEST(OutputsTest, PixelsPerUnitFollowTheTransform) {
  // 2880 / 1920 = 1.5. In the turned case below, 3840 pixels lie along the 1920-unit side, which
  // gives 2; dividing by the unturned width of 1080 would give about 3.56.
  EXPECT_DOUBLE_EQ(pixelsPerUnit(output(1, {0, 0, 1920, 1080}, 2880, 1620)), 1.5);
  // Turned by 90 degrees: the mode's height runs along the layout's x axis.
  EXPECT_DOUBLE_EQ(pixelsPerUnit(output(1, {0, 0, 1080, 1920}, 3840, 2160, 1)), 2);
  // Without a pixel size the ratio falls back to 1.
  EXPECT_DOUBLE_EQ(pixelsPerUnit(output(1, {0, 0, 1920, 1080})), 1);
}

TEST(OutputsTest, LayoutAndOutputAtPoint) {
  std::vector<OutputInfo> outputs = {output(1, {0, 0, 1920, 1080}), output(2, {-1280, 200, 1280, 720})};
  // The box runs from x -1280 to 1920, so it is 3200 wide. The second output ends at y 920, above
  // the first one's 1080.
  EXPECT_EQ(layoutBounds(outputs), (Rect{-1280, 0, 3200, 1080}));
  EXPECT_EQ(layoutBounds({}), std::nullopt);
  EXPECT_EQ(outputAt(outputs, {-1, 500})->id, 2u);
  EXPECT_EQ(outputAt(outputs, {1919, 1079})->id, 1u);
  EXPECT_EQ(outputAt(outputs, {1920, 0}), nullptr);  // the right edge is outside
  // Inside the bounding box but above the second output, whose top is at 200: gaps in the layout
  // belong to no output.
  EXPECT_EQ(outputAt(outputs, {-1, 100}), nullptr);
}

}  // namespace
}  // namespace zivra::platform::wlroots
