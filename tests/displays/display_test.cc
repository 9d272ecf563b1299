/*
 * Checks how monitors become an ordered display list and how points, rectangles and ids are
 * matched to a display. The monitors are built by hand, so no X server is involved. Monitor lists
 * go through orderDisplays into a DisplayList, whose clamp, holding and describe results are
 * compared with fixed values, and chooseDisplay is run with fixed callbacks. Table-driven tests
 * name each case with SCOPED_TRACE, so a failure shows which row broke.
 */
#include "displays/display.h"

#include <gtest/gtest.h>


namespace zivra::displays {
namespace {

using platform::Monitor;
using platform::MonitorList;

// Holds only static helpers and no state, so the tests do not depend on each other.
class DisplayTest : public testing::Test {
 protected:
  // The empty last field means that the monitor mirrors no other; the mirror test fills it with an
  // id.
  static Monitor monitor(uint32_t id, Rect bounds) { return Monitor{id, bounds, std::nullopt}; }
  // The display list as a run reads it; the fallback main display stands for a screen without
  // monitors.
  static DisplayList listOf(const MonitorList& monitors) {
    return DisplayList(orderDisplays(monitors), Display{0, 0, Rect{0, 0, 640, 480}, 640, 480, true});
  }
  // The display chooseDisplay takes with no front window and the pointer at (0, 0).
  static Display chosen(const DisplayList& displays, const Json* displayId) {
    // With no front window and a fixed pointer, only the list and `displayId` can change the
    // result.
    return chooseDisplay(
        displays, displayId, std::nullopt, [] { return std::optional<Rect>(); }, [] { return Point{0, 0}; });
  }
};

TEST_F(DisplayTest, MainFirstThenLeftToRightThenTopToBottom) {
  // The input is deliberately out of order. Id 9 is named as main and comes first, 5 follows with
  // x -1920, and 6 and 7 share x 1440, so their y of 0 and 500 decides.
  MonitorList list{{monitor(7, {1440, 500, 800, 600}), monitor(5, {-1920, 0, 1920, 1080}),
                    monitor(9, {0, 0, 1440, 900}), monitor(6, {1440, 0, 800, 500})},
                   9};
  std::vector<Display> ordered = orderDisplays(list);
  ASSERT_EQ(ordered.size(), 4u);
  uint32_t expectedIds[] = {9, 5, 6, 7};
  for (size_t i = 0; i < ordered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ordered[i].id, expectedIds[i]);
    EXPECT_EQ(ordered[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(ordered[i].isMain, i == 0);
  }
  EXPECT_EQ(ordered[1].pixelWidth, 1920);
  EXPECT_EQ(ordered[1].pixelHeight, 1080);
}

TEST_F(DisplayTest, MirrorsAreDroppedButTheMainDisplayIsKept) {
  // Monitors 3 and 1 name each other as mirror source. If each mirror were dropped without regard
  // to the main display, both would vanish and only 2 would be left.
  Monitor mirrorOfMain{3, {0, 0, 1440, 900}, 1};
  Monitor mainMirroring{1, {0, 0, 1440, 900}, 3};
  MonitorList list{{mirrorOfMain, mainMirroring, monitor(2, {1440, 0, 100, 100})}, 1};
  std::vector<Display> ordered = orderDisplays(list);
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].id, 1u);
  EXPECT_EQ(ordered[1].id, 2u);
}

TEST_F(DisplayTest, ClampingKeepsPointsOneInsideTheFarEdges) {
  // Far edges are exclusive: the main display covers x 0 to 1439 and y 0 to 899, so x 1440 already
  // belongs to the second. A point on neither display is clamped to the main one, unless
  // display_id names another.
  DisplayList displays = listOf({{monitor(1, {0, 0, 1440, 900}), monitor(2, {1440, 0, 1920, 1080})}, 1});
  struct Case {
    const char* label;
    Json request;
    Point in;
    Point out;
  } cases[] = {
      {"far outside goes to main", Json::object(), {5000, -20}, {1439, 0}},
      {"below and left", Json::object(), {-50, 5000}, {0, 899}},
      {"right edge of main belongs to the second", Json::object(), {1440, 10}, {1440, 10}},
      {"inside the second", Json::object(), {2000, 1000}, {2000, 1000}},
      {"display_id names the second", {{"display_id", 2}}, {10, 10}, {1440, 10}},
      {"display_id as a string", {{"display_id", "2"}}, {10, 10}, {1440, 10}},
      {"unknown display_id is ignored", {{"display_id", 999999}}, {10, 10}, {10, 10}},
      {"negative display_id is ignored", {{"display_id", -3}}, {10, 10}, {10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(displays.clamp(c.in, field(c.request, "display_id")), c.out);
  }
}

TEST_F(DisplayTest, HoldingPicksTheLargestOverlapAndTiesGoToTheEarlierDisplay) {
  // The first case spans x 700 to 1700, which puts 300 on the first display and 700 on the second.
  // A rectangle starting at x 2000 only touches the exclusive edge, and one without width has no
  // area, so neither is held.
  DisplayList displays = listOf({{monitor(1, {0, 0, 1000, 1000}), monitor(2, {1000, 0, 1000, 1000})}, 1});
  struct Case {
    const char* label;
    Rect rect;
    std::optional<uint32_t> id;
  } cases[] = {
      {"70 percent on the second", {700, 0, 1000, 100}, 2},
      {"equal halves", {500, 0, 1000, 100}, 1},
      {"touching the edge only", {2000, 0, 100, 100}, std::nullopt},
      {"zero width", {10, 10, 0, 100}, std::nullopt},
      {"outside", {5000, 5000, 10, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Display> held = displays.holding(c.rect);
    // Reducing the result to an optional id lets one comparison cover both a match and none.
    EXPECT_EQ(held ? std::optional<uint32_t>(held->id) : std::nullopt, c.id);
  }
}

TEST_F(DisplayTest, DescriptionHasTheTenKeys) {
  // The fractional width separates two fields: bounds keep 1440.5, while width is the integer
  // 1440.
  DisplayList displays = listOf({{monitor(4, {0, 0, 1440.5, 900}), monitor(8, {1440, 0, 10, 10})}, 4});
  Json d = displays.describe(displays.all()[0]);
  EXPECT_EQ(d.size(), 10u);
  EXPECT_EQ(d["id"], 4);
  EXPECT_EQ(d["index"], 0);
  EXPECT_EQ(d["count"], 2);
  EXPECT_EQ(d["is_main"], true);
  EXPECT_EQ(d["bounds"], (Json{{"x", 0.0}, {"y", 0.0}, {"width", 1440.5}, {"height", 900.0}}));
  EXPECT_EQ(d["width"], 1440);
  // Number types are checked separately because Json treats 1440 and 1440.0 as equal.
  EXPECT_TRUE(d["width"].is_number_integer());
  EXPECT_EQ(d["pixel_width"], 1440);
  EXPECT_TRUE(d["scale"].is_number_float());
}

TEST_F(DisplayTest, WithoutDisplaysTheMainDisplayStillExists) {
  // An empty list leaves only the fallback display. It has no size, yet it is still described with
  // count 1 and the integer scale 1.
  DisplayList displays(std::vector<Display>{}, Display{0, 0, Rect{}, 0, 0, true});
  Display main = displays.main();
  EXPECT_EQ(main.index, 0);
  EXPECT_TRUE(main.isMain);
  Json d = displays.describe(main);
  EXPECT_EQ(d["count"], 1);
  EXPECT_EQ(d["scale"], 1);
  EXPECT_TRUE(d["scale"].is_number_integer());
  EXPECT_EQ(chosen(displays, nullptr).index, 0);
}

TEST_F(DisplayTest, ChooseDisplayHonoursAnExplicitId) {
  DisplayList displays = listOf({{monitor(1, {0, 0, 100, 100}), monitor(2, {100, 0, 100, 100})}, 1});
  Json second = 2;
  // The fraction is cut off, not rounded: 3 would name no display, and the choice would then fall
  // to display 1.
  Json asString = "2.7";
  Json missing = 999999;
  EXPECT_EQ(chosen(displays, &second).id, 2u);
  EXPECT_EQ(chosen(displays, &asString).id, 2u);
  // No front window: the pointer at (0, 0) lies on the main display.
  EXPECT_EQ(chosen(displays, &missing).id, 1u);
}

}  // namespace
}  // namespace zivra::displays
