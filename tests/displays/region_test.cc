/*
 * Checks three steps for a requested region: reading it from JSON, clipping it to a display, and
 * telling whether it misses the display chosen for it. Rects are x, y, width, height in one
 * coordinate space shared by the displays, so the second display starts at x 1920, where the first
 * ends. Right and bottom edges are exclusive throughout, so a region that only touches a display
 * has no pixel on it.
 */
#include "displays/region.h"

#include <gtest/gtest.h>

namespace zivra::displays {
namespace {

using Kind = RegionOption::Kind;

// A missing or null region counts as absent, while a wrong type, a missing or null side, a size of
// zero or less, or a number that is not finite is malformed. In the 1e308 row each field is
// finite, but x + width exceeds the range of a double.
TEST(RegionOptionTest, ReadsWellFormedRegionsAndRefusesTheRest) {
  const struct {
    const char* options;
    Kind kind;
    // For the first fraction row, x runs from 10.5 to 10.75 and widens to 10..11, width 1; y runs
    // from 20.25 to 29.75 and widens to 20..30, height 10.
    Rect rect;
  } cases[] = {
      {R"({})", Kind::kAbsent, {}},
      {R"({"region":null})", Kind::kAbsent, {}},
      {R"({"region":{"x":10,"y":20,"width":30,"height":40}})", Kind::kGiven, {10, 20, 30, 40}},
      {R"({"region":{"x":"10","y":"-20","width":"30","height":true}})", Kind::kGiven, {10, -20, 30, 1}},
      // Fractions widen to every pixel they touch.
      {R"({"region":{"x":10.5,"y":20.25,"width":0.25,"height":9.5}})", Kind::kGiven, {10, 20, 1, 10}},
      {R"({"region":{"x":-0.5,"y":0,"width":1,"height":1}})", Kind::kGiven, {-1, 0, 2, 1}},
      {R"({"region":[10,20,30,40]})", Kind::kMalformed, {}},
      {R"({"region":"10,20,30,40"})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":20,"width":30}})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":"top","width":30,"height":40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":null,"width":30,"height":40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":20,"width":0,"height":40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":20,"width":30,"height":-40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":"inf","y":20,"width":30,"height":40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":10,"y":20,"width":"nan","height":40}})", Kind::kMalformed, {}},
      {R"({"region":{"x":1e308,"y":20,"width":1e308,"height":40}})", Kind::kMalformed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    RegionOption read = readRegion(Json::parse(c.options));
    EXPECT_EQ(read.kind, c.kind);
    if (c.kind == Kind::kGiven) {
      EXPECT_EQ(read.rect, c.rect);
    }
    // Empty for absent and malformed alike, so only kind tells those two apart.
    EXPECT_EQ(read.given().has_value(), c.kind == Kind::kGiven);
  }
}

TEST(RegionPartTest, ClipsToTheDisplayAndNeedsAWholePixel) {
  // Columns 1920 to 3359, rows 0 to 899. A region at x 1900 that is 50 wide ends before 1950 and
  // keeps 30 columns; one 20 wide ends before 1920 and keeps none.
  const Rect display{1920, 0, 1440, 900};
  const struct {
    const char* label;
    Rect region;
    std::optional<Rect> part;
  } cases[] = {
      {"inside", {2000, 100, 50, 60}, Rect{2000, 100, 50, 60}},
      {"over the left edge", {1900, 100, 50, 60}, Rect{1920, 100, 30, 60}},
      {"over the bottom right corner", {3300, 880, 100, 100}, Rect{3300, 880, 60, 20}},
      {"larger than the display", {0, -100, 5000, 5000}, display},
      {"one pixel at the far corner", {3359, 899, 1, 1}, Rect{3359, 899, 1, 1}},
      {"touching the left edge only", {1900, 100, 20, 60}, std::nullopt},
      {"touching the bottom edge only", {2000, 900, 20, 60}, std::nullopt},
      {"elsewhere", {0, 0, 100, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(regionPart(display, c.region), c.part);
  }
}

TEST(RegionOffDisplayTest, ARegionIsOffWhenItCoversNoPixelOfTheDisplayChosenForIt) {
  const DisplayList displays({Display{11, 0, {0, 0, 1920, 1080}, 1920, 1080, true},
                              Display{22, 1, {1920, 0, 1440, 900}, 1440, 900, false}},
                             Display{});
  const struct {
    const char* options;
    // False also answers what cannot be judged here: no region, a malformed one, or a display_id
    // that no display has.
    bool off;
  } cases[] = {
      {R"({})", false},
      {R"({"region":null})", false},
      {R"({"region":[0,0,5,5]})", false},  // malformed: refused as such before
      {R"({"region":{"x":100,"y":10,"width":100,"height":100}})", false},
      {R"({"region":{"x":1900,"y":10,"width":100,"height":100}})", false},  // straddles both
      {R"({"region":{"x":1930,"y":950,"width":50,"height":50}})", true},    // below the second
      {R"({"region":{"x":5000,"y":0,"width":100,"height":100}})", true},
      {R"({"region":{"x":-100,"y":0,"width":100,"height":100}})", true},    // touches the edge only
      {R"({"display_id":22,"region":{"x":100,"y":10,"width":100,"height":100}})", true},
      {R"({"display_id":22,"region":{"x":1900,"y":10,"width":100,"height":100}})", false},
      {R"({"display_id":999,"region":{"x":100,"y":10,"width":100,"height":100}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Json options = Json::parse(c.options);
    EXPECT_EQ(regionOffDisplay(displays, &options), c.off);
  }
  EXPECT_FALSE(regionOffDisplay(displays, nullptr));
}

}  // namespace
}  // namespace zivra::displays
