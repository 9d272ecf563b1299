/*
 * Checks how capture options become a picture request: which display is chosen, which part of it
 * is shown and how many pixels the result has. The first two tests call the first two of these
 * steps directly on a fixture of two adjoining displays; the size arithmetic is tested without it.
 * The last test runs a capture through captureWith, with lambdas in place of the screen, the
 * encoder and the window inventory, and compares what they were asked for with the returned
 * object.
 */
#include "capture/region.h"

#include <gtest/gtest.h>

#include <limits>

#include "capture/pipeline.h"
#include "capture/shot_size.h"

namespace zivra::capture {
namespace {

// Display 11 spans x 0 to 1920 and y 0 to 1080; display 22 runs on from x 1920 to 3360 but ends at
// y 900. The expected values below depend on these edges, so moving one means working the tables
// out again.
class RegionDisplayTest : public ::testing::Test {
 protected:
  const displays::DisplayList displays_{
      {
          displays::Display{11, 0, {0, 0, 1920, 1080}, 1920, 1080, true},
          displays::Display{22, 1, {1920, 0, 1440, 900}, 1440, 900, false},
      },
      displays::Display{}};
};

// A region 100 wide at x 1870 has 50 columns on each side of the border at 1920, hence the tie;
// ten units either way tips it 60 to 40. The id may be a number or a string of digits, and one
// that matches no display leaves the choice to the region.
TEST_F(RegionDisplayTest, TheDisplayHoldingMostOfTheRegionIsChosen) {
  const struct {
    const char* options;
    uint32_t id;
  } cases[] = {
      {R"({"region":{"x":2000,"y":10,"width":100,"height":100}})", 22},
      {R"({"region":{"x":100,"y":10,"width":100,"height":100}})", 11},
      {R"({"region":{"x":1880,"y":10,"width":100,"height":100}})", 22},  // 60 of 100 columns on 22
      {R"({"region":{"x":1860,"y":10,"width":100,"height":100}})", 11},  // 60 of 100 on 11
      {R"({"region":{"x":1870,"y":10,"width":100,"height":100}})", 11},  // a tie: the first display
      {R"({"region":{"x":1870,"y":950,"width":100,"height":100}})", 11},  // only 11 reaches that low
      {R"({"display_id":22,"region":{"x":100,"y":10,"width":100,"height":100}})", 22},  // the id wins
      {R"({"display_id":"11","region":{"x":2000,"y":10,"width":100,"height":100}})", 11},
      {R"({"display_id":999,"region":{"x":2000,"y":10,"width":100,"height":100}})", 22},  // no such id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Json options = Json::parse(c.options);
    // As a capture chooses: by "display_id", then by the region; a region always settles it here,
    // so the front window and the pointer are never asked for.
    displays::Display chosen = displays::chooseDisplay(
        displays_, field(options, "display_id"), displays::readRegion(options).given(),
        [] { return std::optional<Rect>(Rect{0, 0, 1, 1}); }, [] { return Point{0, 0}; });
    EXPECT_EQ(chosen.id, c.id);
  }
}

// A null region counts as absent and gives the whole display, while a malformed one gives no area,
// just like one that misses the display.
TEST_F(RegionDisplayTest, ShownAreaIsTheDisplayOrTheRegionPartOnIt) {
  const displays::Display& second = displays_.all()[1];
  const struct {
    const char* options;
    std::optional<Rect> shown;
  } cases[] = {
      {R"({})", Rect{1920, 0, 1440, 900}},
      {R"({"region":null,"max_long_side":10})", Rect{1920, 0, 1440, 900}},
      {R"({"region":{"x":1900,"y":-5,"width":40.5,"height":25}})", Rect{1920, 0, 21, 20}},
      {R"({"region":{"x":100,"y":10,"width":100,"height":100}})", std::nullopt},  // on the other display
      {R"({"region":{"x":2000,"y":10,"width":-1,"height":100}})", std::nullopt},  // malformed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // In the third case the region runs from x 1900 to 1940.5 and y -5 to 20. Cut to the display
    // it starts at 1920, 0 and is 20.5 by 20, and the width is expected to round up to 21.
    EXPECT_EQ(shownArea(readCaptureOptions(Json::parse(c.options)), second), c.shown);
  }
  EXPECT_EQ(rectObject(Rect{1920, 0, 21, 20}), Json::parse(R"({"x":1920.0,"y":0.0,"width":21.0,"height":20.0})"));
}

// The long side sets one factor for both sides: 200 by 100 onto 1280 is 6.4 times, so 1280 by 640.
// Reduction happens with or without the flag; only growth needs it. The 5000 by 100 case relies on
// kMaxEnlargedSide being at most 5000, since a higher cap would let that picture grow.
TEST(ShotSizeTest, EnlargeScalesSmallPicturesUpToTheLongSide) {
  // Comparisons with NaN come out false, so a limit of this kind needs its own case to show that
  // it leaves the size alone.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* label;
    int64_t width;
    int64_t height;
    double maxLongSide;
    bool enlarge;
    ShotSize expected;
  } cases[] = {
      {"small region, no enlarge", 200, 100, 1280, false, {200, 100}},
      {"small region enlarged", 200, 100, 1280, true, {1280, 640}},
      {"portrait enlarged", 30, 90, 900, true, {300, 900}},
      {"large region still reduced", 2000, 1000, 1000, true, {1000, 500}},
      {"exactly the long side", 1280, 720, 1280, true, {1280, 720}},
      {"enlargement stops at its cap", 10, 5, 1e9, true, {kMaxEnlargedSide, kMaxEnlargedSide / 2}},
      {"a picture beyond the cap is not reduced to it", 5000, 100, 6000, true, {5000, 100}},
      {"NaN keeps the size", 10, 5, kNaN, true, {10, 5}},
      {"zero gives one pixel", 10, 5, 0, true, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shotSize(c.width, c.height, c.maxLongSide, c.enlarge), c.expected);
  }
}

// The picture the back end is asked for, and what becomes of it, with a region.
TEST_F(RegionDisplayTest, RegionsAskTheBackEndForTheirPartAtTheirSize) {
  struct Asked {
    // Empty when the whole display is asked for, which differs from a rectangle that happens to
    // cover it.
    std::optional<Rect> part;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint32_t> excluded;
  };
  std::vector<Asked> asked;
  // Not cleared between cases, unlike the list above, so at the end it shows every inventory call
  // the whole table caused.
  std::vector<std::vector<std::string>> appsAsked;
  CaptureServices services{
      [&](const displays::Display&, const std::optional<Rect>& part, int64_t w, int64_t h,
          const std::vector<uint32_t>& excluded, std::optional<FileRequest>) -> std::optional<Shot> {
        asked.push_back({part, w, h, excluded});
        std::optional<Image> image = makeImage(w, h);
        for (int64_t y = 0; y < h; ++y) std::fill_n(image->row(y), image->stride(), uint8_t{200});
        return Shot{std::move(image), std::nullopt};
      },
      [](const Image&, bool, double) -> std::optional<std::vector<uint8_t>> { return std::vector<uint8_t>{1, 2, 3}; },
      [&](const std::vector<std::string>& bundleIds) {
        appsAsked.push_back(bundleIds);
        // The same two ids whatever the names, so the last case expects its own window 5 followed
        // by 700 and 701.
        return std::vector<uint32_t>{700, 701};
      }};
  const displays::Display& second = displays_.all()[1];
  const struct {
    const char* options;
    std::optional<Rect> part;
    int64_t width;
    int64_t height;
    std::vector<uint32_t> excluded;
  } cases[] = {
      {R"({})", std::nullopt, 1280, 800, {}},
      {R"({"enlarge":true,"max_long_side":2000})", std::nullopt, 2000, 1250, {}},
      {R"({"region":{"x":2000,"y":100,"width":300,"height":150}})", Rect{2000, 100, 300, 150}, 300, 150, {}},
      {R"({"region":{"x":2000,"y":100,"width":300,"height":150},"enlarge":true})", Rect{2000, 100, 300, 150}, 1280,
       640, {}},
      {R"({"region":{"x":2000,"y":100,"width":300,"height":150},"enlarge":"yes"})", Rect{2000, 100, 300, 150}, 300,
       150, {}},
      {R"({"region":{"x":3000,"y":800,"width":1000,"height":1000},"max_long_side":100})", Rect{3000, 800, 360, 100},
       100, 28, {}},
      {R"({"exclude_window_ids":[5],"exclude_apps":["org.example.Pad",3,"org.example.Term"]})", std::nullopt, 1280,
       800, {5, 700, 701}},
  };
  // With no options 1440 by 900 shrinks to a long side of 1280, giving 1280 by 800. The region at
  // 3000, 800 is cut at the display's edges to 360 by 100, and a limit of 100 makes that 100 by
  // 27.8, rounded to 28.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    asked.clear();
    std::optional<Json> object = captureWith(Json::parse(c.options), second, services);
    ASSERT_TRUE(object);
    // Must stop the test on failure, because the lines below index the first request.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].part, c.part);
    EXPECT_EQ(asked[0].width, c.width);
    EXPECT_EQ(asked[0].height, c.height);
    EXPECT_EQ(asked[0].excluded, c.excluded);
    EXPECT_EQ((*object)["width"], c.width);
    EXPECT_EQ((*object)["height"], c.height);
  }
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(appsAsked, (std::vector<std::vector<std::string>>{{"org.example.Pad", "org.example.Term"}}))
      << "the window inventory is asked only when applications are named, and only for strings";

  // The last case left its request here, which would fail the emptiness check below.
  asked.clear();
  EXPECT_FALSE(captureWith(Json::parse(R"({"region":{"x":0,"y":0,"width":100,"height":100}})"), second, services));
  EXPECT_FALSE(captureWith(Json::parse(R"({"region":{"x":0,"y":0,"width":0,"height":100}})"), second, services));
  EXPECT_TRUE(asked.empty()) << "nothing is captured for a region off the display or a malformed one";
}

}  // namespace
}  // namespace zivra::capture
