// Screenshots of a real desktop: pixels where the windows are, windows left out, the second
// monitor, the screenshot tool and the fallback to it on a server without Composite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/encode.h"
#include "tests/capture/shot_check.h"
#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

// Colours are 0xRRGGBB. Any two of them differ by at least 97 in one channel, far more than the 8
// that the tests allow for JPEG loss, so one window cannot pass for another.
constexpr uint32_t kBlue = 0x2e86c1;
constexpr uint32_t kOrange = 0xe67e22;
constexpr uint32_t kGreen = 0x27ae60;

// settle_ms is fixed at 0, so the only wait a test asks for is the stillness wait, and only when
// it passes stillMs.
std::string screenshotRequest(const Json& capture, int stillMs = 0) {
  return Json{{"op", "screenshot"}, {"settle_ms", 0}, {"still_ms", stillMs}, {"capture", capture}}.dump();
}

// The pixel of a decoded full-resolution picture at root point (x, y) of a display at (0, 0).
uint32_t at(const Decoded& picture, int x, int y) { return picture.rgb(x, y); }

// True iff `path` is DIR/zivra-shot-<pid>-<13-digit milliseconds>.png.
bool isShotPath(const std::string& path, const std::string& dir) {
  const std::string prefix = dir + "/zivra-shot-";
  const std::string suffix = ".png";
  // The size check keeps prefix and suffix from overlapping and the subtraction below from
  // wrapping round. A path with nothing between the two still passes here and fails on the missing
  // dash.
  if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string middle = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  const size_t dash = middle.find('-');
  // For "4321-1700000000000" the dash is at 4 and the size is 18, so 18 - 4 - 1 = 13 digits
  // follow. A dash at 0 would mean an empty pid.
  if (dash == std::string::npos || dash == 0 || middle.size() - dash - 1 != 13) return false;
  // The first character that is no digit must be that dash, and no other may follow it. This also
  // refuses a second dash or a sign.
  return middle.find_first_not_of("0123456789", 0) == dash &&
         middle.find_first_not_of("0123456789", dash + 1) == std::string::npos;
}

// Bare names in no particular order. The callers only ask whether the list is empty; a directory
// that does not exist makes the iterator throw.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Shared steps for the tests on the common desktop. The helpers return values, so they use EXPECT:
// the bare return inside ASSERT does not compile there. A failed helper therefore records the
// failure and the test runs on, which is why the tests assert on the decoded picture before they
// read pixels from it.
class CaptureTest : public DesktopTest {
 protected:
  // The capture object of a screenshot request on the shared desktop; a test failure when the
  // response is not a successful snapshot with a screenshot.
  Json shot(const Json& capture, int stillMs = 0) {
    // The response is not const, so looking up a missing key gives null instead of undefined
    // behaviour. A failed screenshot thus comes back as a null object after the failure is
    // recorded.
    Json response = desktop().runZivraJson(screenshotRequest(capture, stillMs));
    EXPECT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    return response["screenshot"];
  }

  FixtureWindow fixture(PixelRect rect, uint32_t color) {
    FixtureWindow w = desktop().startFixture({.geometry = rect, .color = color});
    EXPECT_TRUE(w.ready());
    return w;
  }

  // The inside of the window in root pixels (a test failure if unknown).
  PixelRect rectOf(const FixtureWindow& w) {
    std::optional<PixelRect> rect = desktop().x().windowRect(w.window());
    EXPECT_TRUE(rect);
    // An empty rectangle at (0, 0) stands in after a failure, so the rest of the test works on
    // defined numbers although it has already failed.
    return rect.value_or(PixelRect{});
  }
};

TEST_F(CaptureTest, FullResolutionPixelsMatchTheScreen) {
  FixtureWindow blue = fixture({200, 150, 400, 300}, kBlue);
  FixtureWindow orange = fixture({1700, 600, 300, 200}, kOrange);
  // The window manager puts frames around windows, so a client need not lie exactly where it was
  // asked to. Every coordinate below comes from the position read back, not from the requested
  // geometry.
  PixelRect b = rectOf(blue);
  PixelRect o = rectOf(orange);
  // The pointer rests on the blue window: it must not show in the picture.
  ASSERT_TRUE(desktop().x().warpPointer(b.x + b.width / 2, b.y + b.height / 2));

  std::optional<Decoded> picture = decodeShot(shot({{"format", "png"}, {"max_long_side", 3360}}));
  ASSERT_TRUE(picture);
  // The long side asked for equals the width of the desktop, so nothing is scaled and picture
  // coordinates are root coordinates. PNG loses nothing, which allows exact comparison.
  ASSERT_EQ(picture->width, 3360);
  ASSERT_EQ(picture->height, 1080);
  for (const auto& [rect, color] : {std::pair{b, kBlue}, std::pair{o, kOrange}}) {
    SCOPED_TRACE(std::to_string(rect.x) + "," + std::to_string(rect.y));
    // The four corners, each two pixels in from the edges. For a client at x = 200 that is 400
    // wide, the columns are 202 and 597, while its last column is 599. A picture shifted by three
    // pixels or more would miss at least one of them.
    for (auto [x, y] : {std::pair{rect.x + 2, rect.y + 2}, std::pair{rect.x + rect.width - 3, rect.y + 2},
                        std::pair{rect.x + 2, rect.y + rect.height - 3},
                        std::pair{rect.x + rect.width - 3, rect.y + rect.height - 3}}) {
      EXPECT_EQ(at(*picture, x, y), color) << "at " << x << "," << y;
    }
    // Column x - 1 and row y + height are the first ones outside the client, so these two checks
    // catch a window drawn too large or shifted left or down.
    EXPECT_NE(at(*picture, rect.x - 1, rect.y + 5), color) << "left of the window";
    EXPECT_NE(at(*picture, rect.x + 5, rect.y + rect.height), color) << "below the window";
  }
  // Looks at 31 x 31 pixels centred on the pointer. ASSERT stops at the first wrong one, as a
  // drawn pointer would otherwise print a message for each pixel it covers.
  for (int dy = -15; dy <= 15; ++dy) {
    for (int dx = -15; dx <= 15; ++dx) {
      ASSERT_EQ(at(*picture, b.x + b.width / 2 + dx, b.y + b.height / 2 + dy), kBlue) << "pointer drawn?";
    }
  }
  // Everything else as the server shows it, pixel for pixel, around both windows and their frames.
  for (const PixelRect& rect : {b, o}) {
    // Adds 30 pixels at each side and 40 above and below, enough to take in the title bar. A 400 x
    // 300 client gives an area of 460 x 380.
    PixelRect around{rect.x - 30, rect.y - 40, rect.width + 60, rect.height + 80};
    std::optional<RgbImage> truth = desktop().x().image(around);
    ASSERT_TRUE(truth);
    // Mismatches are counted, each true comparison adding 1, and reported once. The blue window's
    // area alone has about 175,000 pixels, too many for one expectation each.
    int differing = 0;
    for (int y = 0; y < around.height; ++y) {
      for (int x = 0; x < around.width; ++x) {
        differing += at(*picture, around.x + x, around.y + y) != truth->at(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << "pixels differing from the screen around " << rect.x << "," << rect.y;
  }
}

TEST_F(CaptureTest, ScaledPicturesKeepColoursInPlace) {
  FixtureWindow blue = fixture({300, 200, 600, 400}, kBlue);
  FixtureWindow green = fixture({2400, 500, 500, 400}, kGreen);
  const double scale = 1280.0 / 3360.0;  // the default long side on a 3360 x 1080 display
  for (const char* format : {"jpeg", "png"}) {
    SCOPED_TRACE(format);
    // The jpeg round sends an empty capture object and so runs on the default format and size.
    // Only the png round names its format.
    Json capture = Json::object();
    if (std::string(format) == "png") capture["format"] = "png";
    Json object = shot(capture);
    EXPECT_EQ(object["width"], 1280);
    // 1080 x 1280 / 3360 is 411.4, which gives 411 rows.
    EXPECT_EQ(object["height"], 411);
    std::optional<Decoded> picture = decodeShot(object);
    ASSERT_TRUE(picture);
    for (const auto& [w, color] : {std::pair{&blue, kBlue}, std::pair{&green, kGreen}}) {
      PixelRect r = rectOf(*w);
      // Samples the centre of the window, far from the edges where scaling mixes colours. A client
      // exactly at 300, 200 with size 600 x 400 has its centre at (600, 400), which lands on (228,
      // 152) in the picture.
      int x = static_cast<int>((r.x + r.width / 2) * scale);
      int y = static_cast<int>((r.y + r.height / 2) * scale);
      // A flat area keeps its colour exactly when scaled and stored as PNG. JPEG may move it a
      // little, hence the allowance of 8.
      EXPECT_LE(channelDistance(picture->rgb(x, y), color), std::string(format) == "png" ? 0 : 8)
          << std::hex << picture->rgb(x, y) << " at " << std::dec << x << "," << y;
    }
  }
}

TEST_F(CaptureTest, ExcludedWindowsAreLeftOutAndWhatIsBehindShows) {
  FixtureWindow back = fixture({300, 200, 700, 500}, kBlue);
  FixtureWindow front = fixture({450, 300, 300, 200}, kOrange);    // wholly over the blue one
  FixtureWindow loose = fixture({1500, 300, 250, 180}, kGreen);    // over the bare background
  PixelRect f = rectOf(front);
  PixelRect l = rectOf(loose);
  // The frame is a different window from the client, and callers may name either one. The test
  // needs both ids to show that each removes the window together with its frame.
  std::optional<WindowId> frontFrame = topLevelOf(desktop().display(), front.window());
  ASSERT_TRUE(frontFrame);
  ASSERT_NE(*frontFrame, front.window()) << "the window manager should have framed the window";

  // Each case gives the ids to leave out and says which of the two windows should then be gone. A
  // number written as a string counts as an id, while "x", null and the id of no window must
  // neither fail the request nor hide anything.
  struct Case {
    const char* label;
    Json ids;
    bool frontGone;
    bool looseGone;
    int stillMs = 0;  // thumbnails of the stillness wait first, on the same connection
  } cases[] = {
      {"client id", Json::array({front.window()}), true, false},
      {"client id, after the stillness wait", Json::array({front.window()}), true, false, 1000},
      {"frame id", Json::array({*frontFrame}), true, false},
      {"id as a string, with junk around", Json::array({"x", std::to_string(front.window()), nullptr}), true, false},
      {"two windows", Json::array({loose.window(), front.window()}), true, true},
      {"no such window", Json::array({12345}), false, false},
      {"none", Json::array(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<Decoded> picture =
        decodeShot(shot({{"format", "png"}, {"max_long_side", 3360}, {"exclude_window_ids", c.ids}}, c.stillMs));
    ASSERT_TRUE(picture);
    const int fx = f.x + f.width / 2;
    const int fy = f.y + f.height / 2;
    // The blue window lies directly behind this point, so blue means that the orange one was left
    // out and the area behind it was filled in, not just blanked.
    EXPECT_EQ(at(*picture, fx, fy), c.frontGone ? kBlue : kOrange);
    // Its frame goes with it: just above the client lies the title bar.
    EXPECT_EQ(at(*picture, fx, f.y - 8) == kBlue, c.frontGone);
    // The bare background where the loose window was looks like the background elsewhere.
    const uint32_t background = at(*picture, l.x + l.width / 2, l.y + l.height + 60);
    // The reference colour is taken in the same column, 60 pixels below the client and so clear of
    // its frame. The check relies on the background having one colour at both points.
    EXPECT_EQ(at(*picture, l.x + l.width / 2, l.y + l.height / 2), c.looseGone ? background : kGreen);
  }
  // Leaving windows out of a picture leaves the screen itself alone.
  EXPECT_EQ(desktop().x().pixel(f.x + f.width / 2, f.y + f.height / 2), kOrange);
}

TEST_F(CaptureTest, DisplayIdChoosesTheSecondMonitor) {
  // Splits the 3360 x 1080 root into A, columns 0 to 1919, and B, from column 1920 on. B is only
  // 900 high, so the rows below it belong to no monitor.
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  // Must hold before displays[1] is read: indexing past the end would give null, and the
  // conversion of null to a number throws.
  ASSERT_EQ(displays.size(), 2u);
  const uint32_t second = displays[1]["id"];
  FixtureWindow green = fixture({1920 + 200, 150, 400, 300}, kGreen);
  PixelRect g = rectOf(green);
  // The id is accepted as a number and as the same number in a string.
  for (const Json& id : {Json(second), Json(std::to_string(second))}) {
    SCOPED_TRACE(id.dump());
    Json response = desktop().runZivraJson(
        screenshotRequest({{"display_id", id}, {"format", "png"}, {"max_long_side", 1440}}));
    ASSERT_EQ(response["ok"], true);
    EXPECT_EQ(response["display"]["id"], second);
    std::optional<Decoded> picture = decodeShot(response["screenshot"]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1440);
    EXPECT_EQ(picture->height, 900);
    // Pixel (0, 0) of the picture is the monitor's corner, root (1920, 0), so 1920 comes off every
    // column. A client at 2120 that is 400 wide has its centre at 2120 - 1920 + 200 = 400.
    EXPECT_EQ(picture->rgb(g.x - 1920 + g.width / 2, g.y + g.height / 2), kGreen);
    EXPECT_EQ(picture->rgb(g.x - 1920 + 3, g.y + 3), kGreen);
  }
  // Recomposed without a window, the second monitor's picture is still the second monitor's.
  FixtureWindow orange = fixture({1920 + 300, 250, 200, 100}, kOrange);
  PixelRect o = rectOf(orange);
  Json response = desktop().runZivraJson(screenshotRequest(
      {{"display_id", second}, {"format", "png"}, {"max_long_side", 1440}, {"exclude_window_ids", {orange.window()}}}));
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  ASSERT_TRUE(picture);
  // This point lies in the orange window, which is wholly over the green one. Green here shows
  // both that the orange window was left out and that the monitor's offset was kept while
  // recomposing; without the offset the point would show another part of the desktop.
  EXPECT_EQ(picture->rgb(o.x - 1920 + o.width / 2, o.y + o.height / 2), kGreen);
  EXPECT_EQ(picture->rgb(g.x - 1920 + 3, g.y + 3), kGreen);
}

// --- regions and bounds ------------------------------------------------------------------------

Json boundsOf(int x, int y, int width, int height) {
  // The form in which responses report bounds, as doubles. Json compares numbers by value, so
  // these also equal whole numbers.
  return Json{{"x", double(x)}, {"y", double(y)}, {"width", double(width)}, {"height", double(height)}};
}

Json regionOf(const PixelRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

TEST_F(CaptureTest, RegionPictureIsThatPartOfTheScreenAtFullResolution) {
  FixtureWindow blue = fixture({200, 150, 400, 300}, kBlue);
  FixtureWindow orange = fixture({700, 200, 300, 200}, kOrange);
  PixelRect b = rectOf(blue);
  PixelRect o = rectOf(orange);
  // From inside the blue window across the bare desktop into the orange one.
  const PixelRect region{b.x + b.width - 50, b.y + 40, o.x + 60 - (b.x + b.width - 50), 120};
  // The window manager redraws the frames when the focus moves to the newest window, a moment
  // after it is mapped: the screen is taken as it is once two readings 100 ms apart agree.
  std::optional<RgbImage> truth = desktop().x().image(region);
  // At most 30 rounds of 100 ms, about three seconds. If the readings never agree, the last one is
  // used. A failed reading leaves truth empty, which ends the loop and fails the assertion after
  // it.
  for (int i = 0; i < 30 && truth; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::optional<RgbImage> again = desktop().x().image(region);
    if (again && again->pixels == truth->pixels) break;
    truth = std::move(again);
  }
  ASSERT_TRUE(truth);
  // All cases must give the same picture. Ten base64 bytes could not hold any picture, so the
  // third case passes only if PNG ignores the limit. In the last, a region from 550 to 760 is sent
  // as x = 550.5 with width 209; its edges 550.5 and 759.5 widen outwards to 550 and 760 again.
  struct Case {
    const char* label;
    Json capture;
  } cases[] = {
      {"png", {{"format", "png"}, {"region", regionOf(region)}}},
      {"png, after the stillness wait", {{"format", "png"}, {"region", regionOf(region)}}},
      {"png without the file encoder (a size limit applies to JPEG only)",
       {{"format", "png"}, {"max_base64_bytes", 10}, {"region", regionOf(region)}}},
      {"numbers as strings, fractions widened",
       {{"format", "png"},
        {"region",
         {{"x", std::to_string(region.x) + ".5"}, {"y", region.y}, {"width", region.width - 1}, {"height", region.height}}}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // n counts the cases from 0, so only the second one, labelled as such, gets the stillness wait
    // of 1000 ms. Keep that case in second place when adding others.
    Json response = desktop().runZivraJson(screenshotRequest(c.capture, n++ == 1 ? 1000 : 0));
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    const Json& object = response["screenshot"];
    EXPECT_EQ(object["bounds"], boundsOf(region.x, region.y, region.width, region.height));
    EXPECT_EQ(object["width"], region.width);
    EXPECT_EQ(object["height"], region.height);
    std::optional<Decoded> picture = decodeShot(object);
    ASSERT_TRUE(picture);
    int differing = 0;
    for (int y = 0; y < region.height; ++y) {
      for (int x = 0; x < region.width; ++x) differing += picture->rgb(x, y) != truth->at(x, y);
    }
    EXPECT_EQ(differing, 0) << "pixels differing from the screen";
    // Guards against a comparison that passes because both pictures are wrong in the same way.
    // With clients at 200 and 700 the region spans columns 550 to 760: picture column 10 is root
    // 560, in the blue window, and column 200 is root 750, in the orange one.
    EXPECT_EQ(picture->rgb(10, 60), kBlue);
    EXPECT_EQ(picture->rgb(region.width - 10, 60), kOrange);
  }
  // JPEG, reduced to the long side: the colours stay where they were.
  Json object = shot({{"region", regionOf(region)}, {"max_long_side", region.width / 2}});
  EXPECT_EQ(object["width"], region.width / 2);
  // The bounds still give the full region in root pixels although the picture has half the width.
  // A caller needs both to turn a picture position into a screen position.
  EXPECT_EQ(object["bounds"], boundsOf(region.x, region.y, region.width, region.height));
  std::optional<Decoded> picture = decodeShot(object);
  ASSERT_TRUE(picture);
  // About the same two places as in the full-size picture, with the coordinates halved: (5, 30)
  // here was (10, 60) there.
  EXPECT_LE(channelDistance(picture->rgb(5, 30), kBlue), 8);
  EXPECT_LE(channelDistance(picture->rgb(region.width / 2 - 5, 30), kOrange), 8);
}

TEST_F(CaptureTest, RegionLeavesExcludedWindowsOut) {
  FixtureWindow back = fixture({300, 200, 700, 500}, kBlue);
  FixtureWindow front = fixture({450, 300, 300, 200}, kOrange);
  PixelRect f = rectOf(front);
  // Starts 20 columns left of the orange client, so picture column 60 is 40 columns inside it. The
  // blue window lies behind the whole region.
  const PixelRect region{f.x - 20, f.y + 20, 100, 50};
  // Tries the exclusion both directly and after the stillness wait.
  for (int stillMs : {0, 1000}) {
    SCOPED_TRACE(stillMs);
    std::optional<Decoded> picture = decodeShot(
        shot({{"format", "png"}, {"region", regionOf(region)}, {"exclude_window_ids", {front.window()}}}, stillMs));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rgb(5, 5), kBlue);
    EXPECT_EQ(picture->rgb(60, 25), kBlue) << "the orange window is left out";
  }
  std::optional<Decoded> picture = decodeShot(shot({{"format", "png"}, {"region", regionOf(region)}}));
  ASSERT_TRUE(picture);
  // The same point without the exclusion, to show that the orange window really covers it and the
  // loop above did not pass for nothing.
  EXPECT_EQ(picture->rgb(60, 25), kOrange);
}

TEST_F(CaptureTest, EnlargeScalesASmallRegionUpSmoothly) {
  FixtureWindow orange = fixture({700, 150, 300, 300}, kOrange);
  PixelRect o = rectOf(orange);
  // 40 x 20 pixels across the left edge of the orange window: the desktop, the frame, the window.
  const PixelRect region{o.x - 20, o.y + 50, 40, 20};
  Json object = shot({{"format", "png"}, {"region", regionOf(region)}, {"enlarge", true}, {"max_long_side", 440}});
  // 440 / 40 enlarges eleven times, and 20 rows become 220.
  EXPECT_EQ(object["width"], 440);
  EXPECT_EQ(object["height"], 220);
  EXPECT_EQ(object["bounds"], boundsOf(region.x, region.y, region.width, region.height));
  std::optional<Decoded> picture = decodeShot(object);
  ASSERT_TRUE(picture);
  std::optional<RgbImage> truth = desktop().x().image(region);
  ASSERT_TRUE(truth);
  // Eleven times larger: output pixel 11x + 5 is centred exactly on source pixel x.
  int differing = 0;
  for (int y = 0; y < region.height; ++y) {
    for (int x = 0; x < region.width; ++x) {
      // The centre of output pixel 11x + 5 is 11x + 5.5, and a division by 11 gives x + 0.5, the
      // centre of source pixel x. Interpolation has nothing to mix there, so a difference of 1 is
      // allowed for rounding only.
      differing += channelDistance(picture->rgb(x * 11 + 5, y * 11 + 5), truth->at(x, y)) > 1;
    }
  }
  EXPECT_EQ(differing, 0);
  // Across a sharp edge the enlargement blends instead of repeating pixels: some output pixel
  // differs from both its neighbours, which differ from each other.
  bool blended = false;
  // Row 110 belongs to source row 10, in the middle of the region, and so crosses the window's
  // left edge away from the top and bottom borders.
  const int row = 110;
  for (int x = 1; x + 1 < 440; ++x) {
    uint32_t left = picture->rgb(x - 1, row);
    uint32_t p = picture->rgb(x, row);
    uint32_t right = picture->rgb(x + 1, row);
    // With repeated pixels each colour would fill eleven columns, so a pixel would equal at least
    // one neighbour. The last condition leaves out a thin line between two equal colours, which
    // would not prove blending.
    blended = blended || (p != left && p != right && left != right);
  }
  EXPECT_TRUE(blended) << "no intermediate colour along row " << row;
  // Without "enlarge" the small region keeps its own size.
  EXPECT_EQ(shot({{"region", regionOf(region)}, {"max_long_side", 440}})["width"], region.width);
}

TEST_F(CaptureTest, EveryCaptureSaysWhatItShows) {
  Json whole = shot(Json::object());
  EXPECT_EQ(whole["bounds"], boundsOf(0, 0, 3360, 1080));
  // The count is exact, so a field added to or dropped from the screenshot object fails here and
  // this number must change with it.
  EXPECT_EQ(whole.size(), 6u);
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  const uint32_t second = displays[1]["id"];
  Json response = desktop().runZivraJson(screenshotRequest({{"display_id", second}, {"format", "png"}}));
  ASSERT_EQ(response["ok"], true);
  EXPECT_EQ(response["screenshot"]["bounds"], boundsOf(1920, 0, 1440, 900));
  // Without a region, the picture covers the whole display and the two bounds agree.
  EXPECT_EQ(response["screenshot"]["bounds"], response["display"]["bounds"]);
  // An action's report carries them too.
  response = desktop().runZivraJson(
      Json{{"op", "move"}, {"x", 100}, {"y", 100}, {"settle_ms", 0}, {"capture", {{"max_long_side", 200}}}}.dump());
  ASSERT_EQ(response["ok"], true);
  // The move leaves the pointer at (100, 100), on A, and the picture shows A alone, not the whole
  // root. Reduced to a long side of 200, it still reports A's full size.
  EXPECT_EQ(response["screenshot"]["bounds"], boundsOf(0, 0, 1920, 1080));
}

TEST_F(CaptureTest, RegionOnTheSecondMonitorChoosesIt) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  const uint32_t first = displays[0]["id"];
  const uint32_t second = displays[1]["id"];
  FixtureWindow green = fixture({1920 + 200, 150, 400, 300}, kGreen);
  FixtureWindow blue = fixture({100, 150, 400, 300}, kBlue);
  PixelRect g = rectOf(green);
  // The pointer and the front window (blue, started last) are on the first monitor.
  ASSERT_TRUE(desktop().x().warpPointer(300, 300));
  // The display with the larger share of the region wins and the region is clipped to it. From x =
  // 1880, 100 columns put 40 on A and 60 on B, so B is chosen with bounds starting at 1920. From
  // 1860 the shares are 60 and 40, and from 1870 they are 50 each, where the earlier display wins.
  // With display_id set to A, the region at 1880 keeps only its 40 columns on A.
  const struct {
    const char* label;
    Json capture;
    uint32_t display;
    Json bounds;
  } cases[] = {
      {"inside the second", {{"region", {{"x", g.x + 10}, {"y", g.y + 10}, {"width", 50}, {"height", 40}}}}, second,
       boundsOf(g.x + 10, g.y + 10, 50, 40)},
      {"mostly on the second: clipped to it",
       {{"region", {{"x", 1920 - 40}, {"y", g.y + 10}, {"width", 100}, {"height", 40}}}}, second,
       boundsOf(1920, g.y + 10, 60, 40)},
      {"mostly on the first", {{"region", {{"x", 1920 - 60}, {"y", 10}, {"width", 100}, {"height", 40}}}}, first,
       boundsOf(1920 - 60, 10, 60, 40)},
      {"an equal share: the first in display order",
       {{"region", {{"x", 1920 - 50}, {"y", 10}, {"width", 100}, {"height", 40}}}}, first,
       boundsOf(1920 - 50, 10, 50, 40)},
      {"display_id wins over the region",
       {{"display_id", first}, {"region", {{"x", 1920 - 40}, {"y", 10}, {"width", 100}, {"height", 40}}}}, first,
       boundsOf(1920 - 40, 10, 40, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json capture = c.capture;
    // Added to a copy, as the cases are const.
    capture["format"] = "png";
    Json response = desktop().runZivraJson(screenshotRequest(capture));
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    EXPECT_EQ(response["display"]["id"], c.display);
    EXPECT_EQ(response["screenshot"]["bounds"], c.bounds);
    EXPECT_EQ(response["screenshot"]["width"], c.bounds["width"]);
  }
  std::optional<Decoded> picture = decodeShot(shot(
      {{"format", "png"}, {"region", {{"x", g.x + 10}, {"y", g.y + 10}, {"width", 50}, {"height", 40}}}}));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->rgb(25, 20), kGreen);
  // A probe names the display the region lies on, as the screenshot would.
  Json probe = desktop().runZivraJson(
      Json{{"op", "probe"}, {"capture", {{"region", {{"x", 2500}, {"y", 500}, {"width", 10}, {"height", 10}}}}}}.dump());
  // The pointer is still on the first monitor, so the second one can be named here only because of
  // the region.
  EXPECT_EQ(probe["display"]["id"], second);
}

TEST_F(CaptureTest, RegionErrors) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  const uint32_t first = displays[0]["id"];
  // Well-formed regions that cover nothing of the display they are matched with. The third lies on
  // B, but display_id ties it to A. The last runs from -100 to 0, and since the right edge is
  // exclusive it does not include column 0.
  for (const Json& capture :
       {Json{{"region", {{"x", 5000}, {"y", 10}, {"width", 100}, {"height", 40}}}},
        Json{{"region", {{"x", 1920}, {"y", 950}, {"width", 100}, {"height", 40}}}},  // below B, beside A
        Json{{"display_id", first}, {"region", {{"x", 2000}, {"y", 10}, {"width", 100}, {"height", 40}}}},
        Json{{"region", {{"x", -100}, {"y", 10}, {"width", 100}, {"height", 40}}}}}) {  // touches A's edge only
    SCOPED_TRACE(capture.dump());
    Json response = desktop().runZivraJson(screenshotRequest(capture, 500));
    EXPECT_EQ(response["ok"], false);
    // The region can be judged only once the displays are known, so this error arrives with the
    // usual snapshot, unlike the malformed regions below.
    EXPECT_EQ(response["error"], "bad_request: region covers no pixel of the display");
    EXPECT_EQ(response["op"], "screenshot");
    EXPECT_TRUE(response["display"].is_object()) << "the snapshot comes with the failure";
    EXPECT_TRUE(response["cursor"].is_object());
    EXPECT_FALSE(response.contains("screenshot"));
  }

  // A malformed region is refused before the op does anything: the pointer stays put.
  ASSERT_TRUE(desktop().x().warpPointer(50, 60));
  // In turn: height missing, width of zero, a string that is no number, an array instead of an
  // object, and a negative height. All must give the same message.
  for (const Json& region : {Json{{"x", 1}, {"y", 2}, {"width", 3}}, Json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 4}},
                             Json{{"x", "left"}, {"y", 2}, {"width", 3}, {"height", 4}}, Json::array({1, 2, 3, 4}),
                             Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", -4}}}) {
    SCOPED_TRACE(region.dump());
    for (const char* op : {"screenshot", "move", "probe"}) {
      SCOPED_TRACE(op);
      Json response = desktop().runZivraJson(
          Json{{"op", op}, {"x", 700}, {"y", 500}, {"settle_ms", 0}, {"capture", {{"region", region}}}}.dump());
      // Compares the whole response, so it also proves that nothing but ok and error is present:
      // no op, display or cursor.
      EXPECT_EQ(response, (Json{{"ok", false},
                                {"error", "bad_request: region needs numbers x, y, width and height, with width "
                                          "and height above 0"}}));
    }
    // One of the requests was a move to (700, 500). Had it been carried out before the check, the
    // pointer would be there and not at (50, 60).
    std::optional<PointerState> pointer = desktop().x().pointer();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->x, 50);
    EXPECT_EQ(pointer->y, 60);
  }
}

// --- the screenshot tool -----------------------------------------------------------------------

std::string toolPath() { return std::string(ZIVRA_BINARY_DIR) + "/zivra-screencapture"; }

std::optional<std::vector<uint8_t>> readBytes(const std::string& path) {
  std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

TEST_F(CaptureTest, ToolWritesAFullResolutionPngOfTheNumberedDisplay) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  FixtureWindow orange = fixture({1920 + 100, 100, 300, 200}, kOrange);
  PixelRect o = rectOf(orange);
  TempDir dir;
  // The expected exit status is 0 for a picture written, 1 for a display number beyond the last
  // one and 2 for arguments that the tool does not accept. Width and height matter only for status
  // 0. The case with a bare path shows that display 1 is the default.
  struct Case {
    std::vector<std::string> args;
    int status;
    int width;
    int height;
  } cases[] = {
      {{"-x", "-D", "1", "-t", "png", dir.file("one.png")}, 0, 1920, 1080},
      {{"-x", "-D", "2", "-t", "png", dir.file("two.png")}, 0, 1440, 900},
      {{dir.file("default.png")}, 0, 1920, 1080},
      {{"-x", "-D", "3", "-t", "png", dir.file("three.png")}, 1, 0, 0},
      {{"-x", "-D", "0", "-t", "png", dir.file("zero.png")}, 2, 0, 0},
      {{"-x", "-D", "1", "-t", "jpg", dir.file("jpg.png")}, 2, 0, 0},
      {{"-x", "-D", "1", "-t", "png"}, 2, 0, 0},
      {{"-q", dir.file("q.png")}, 2, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult run = desktop().run(argv);
    EXPECT_EQ(run.status, c.status);
    // The tool prints nothing even when it fails, so the exit status is all that a caller gets.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The output path is the last argument. Where the path is missing, this is the word "png", and
    // the check below then makes sure that no file of that name appears in the current directory.
    const std::string& path = c.args.back();
    if (c.status != 0) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "a failed run left " << path;
      continue;
    }
    std::optional<std::vector<uint8_t>> bytes = readBytes(path);
    ASSERT_TRUE(bytes);
    std::optional<Decoded> picture = decodePng(*bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    // Only the picture of display 2 has this width, and the orange window is on that display. Its
    // colour shows that the tool took the right part of the root and not just the right size.
    if (c.width == 1440) {
      EXPECT_EQ(picture->rgb(o.x - 1920 + o.width / 2, o.y + o.height / 2), kOrange);
    }
  }
}

TEST_F(CaptureTest, ToolRefusesToWriteThroughALink) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("target"), "keep me"));
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.png").c_str()), 0);
  RunResult run = desktop().run({toolPath(), "-x", "-D", "1", "-t", "png", dir.file("link.png")});
  // Status 1, not 2: the arguments are fine and it is the writing that fails. The target must keep
  // its old content.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(dir.file("target")), "keep me");
}

// --- a server without Composite: the tool answers ----------------------------------------------

class WithoutCompositeTest : public OwnDesktopTest<WithoutCompositeTest> {
 public:
  // Static, so that it can be read through the class named as the template argument, without an
  // object. The sizes expected in the tests below, such as 640 x 400, derive from 1280 x 800.
  static constexpr DesktopOptions kOptions{.width = 1280, .height = 800, .composite = false};
};

TEST_F(WithoutCompositeTest, ToolPictureIsScaledAndShowsExcludedWindows) {
  // With Composite present, the excluded window could be left out and the test would be checking
  // another path, so the precondition is asserted first.
  ASSERT_FALSE(desktop().x().hasExtension("Composite"));
  FixtureWindow back = desktop().startFixture({.geometry = PixelRect{100, 100, 600, 400}, .color = kBlue});
  FixtureWindow front = desktop().startFixture({.geometry = PixelRect{250, 200, 300, 200}, .color = kOrange});
  ASSERT_TRUE(back.ready() && front.ready());
  std::optional<PixelRect> f = desktop().x().windowRect(front.window());
  ASSERT_TRUE(f);
  // A directory of its own for the tool's temporary file, so that anything found in it afterwards
  // was left by this run.
  TempDir runtime;
  for (const Json& capture : {Json{{"exclude_window_ids", {front.window()}}, {"max_long_side", 640}},
                              Json{{"exclude_window_ids", {front.window()}}, {"format", "png"}}}) {
    SCOPED_TRACE(capture.dump());
    Json response = desktop().runZivraJson(screenshotRequest(capture), {{"XDG_RUNTIME_DIR", runtime.path()}});
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    // Only the PNG request names a format. It also leaves the size at its default long side of
    // 1280, which is this desktop's width, so that picture is unscaled. The other is halved to 640
    // x 400.
    const bool png = capture.contains("format");
    EXPECT_EQ(response["screenshot"]["width"], png ? 1280 : 640);
    EXPECT_EQ(response["screenshot"]["height"], png ? 800 : 400);
    std::optional<Decoded> picture = decodeShot(response["screenshot"]);
    ASSERT_TRUE(picture);
    const double scale = png ? 1.0 : 0.5;
    uint32_t centre = picture->rgb(static_cast<int>((f->x + f->width / 2) * scale),
                                   static_cast<int>((f->y + f->height / 2) * scale));
    // Orange is right here although the window was to be left out: the tool takes the screen as it
    // is and the request still succeeds.
    EXPECT_LE(channelDistance(centre, kOrange), png ? 0 : 8) << "the excluded window shows in the tool's picture";
    EXPECT_TRUE(filesIn(runtime.path()).empty()) << "temporary file left behind";
  }
}

TEST_F(WithoutCompositeTest, ToolPictureIsCroppedToTheRegion) {
  FixtureWindow back = desktop().startFixture({.geometry = PixelRect{100, 100, 600, 400}, .color = kBlue});
  FixtureWindow front = desktop().startFixture({.geometry = PixelRect{250, 200, 300, 200}, .color = kOrange});
  ASSERT_TRUE(back.ready() && front.ready());
  std::optional<PixelRect> f = desktop().x().windowRect(front.window());
  ASSERT_TRUE(f);
  // Reaches from 40 columns left of the orange client to 60 columns inside it, so the crop has
  // blue at column 10 and orange at column 90.
  const PixelRect region{f->x - 40, f->y + 20, 100, 60};
  std::optional<RgbImage> truth = desktop().x().image(region);
  ASSERT_TRUE(truth);
  Json response = desktop().runZivraJson(screenshotRequest(
      {{"format", "png"}, {"region", {{"x", region.x}, {"y", region.y}, {"width", region.width}, {"height", region.height}}}}));
  ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
  EXPECT_EQ(response["screenshot"]["bounds"], (Json{{"x", double(region.x)}, {"y", double(region.y)},
                                                    {"width", double(region.width)}, {"height", double(region.height)}}));
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, region.width);
  int differing = 0;
  for (int y = 0; y < region.height; ++y) {
    for (int x = 0; x < region.width; ++x) differing += picture->rgb(x, y) != truth->at(x, y);
  }
  // The tool delivers the whole display, so a crop that is off by one pixel shows up here along
  // the window's edge.
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(picture->rgb(10, 30), kBlue);
  EXPECT_EQ(picture->rgb(90, 30), kOrange);
  // Enlarged from the tool's picture as from the in-process one.
  response = desktop().runZivraJson(screenshotRequest(
      {{"format", "png"}, {"enlarge", true}, {"max_long_side", 300},
       {"region", {{"x", region.x}, {"y", region.y}, {"width", region.width}, {"height", region.height}}}}));
  ASSERT_EQ(response["ok"], true);
  EXPECT_EQ(response["screenshot"]["width"], 300);
  // 300 / 100 enlarges three times, and 60 rows become 180.
  EXPECT_EQ(response["screenshot"]["height"], 180);
}

// A directory holding a copy of the helper and, beside it, a stand-in for the screenshot tool.
struct HelperCopy {
  // Must stay the first member: members are initialised in the order of declaration, and the two
  // paths below are built from it.
  TempDir dir;
  std::string helper = dir.file("zivra");
  std::string log = dir.file("tool.log");

  HelperCopy() { std::filesystem::copy_file(zivraPath(), helper); }

  // The stand-in logs its arguments and the mode and size of the file it was handed, then runs
  // `then` (shell).
  void tool(const std::string& then) {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log + "'\nstat -c '%a %s' \"$6\" >> '" + log +
                         "'\n" + then + "\n";
    ASSERT_TRUE(writeFile(dir.file("zivra-screencapture"), script));
    ASSERT_EQ(::chmod(dir.file("zivra-screencapture").c_str(), 0755), 0);
  }

  // Without a log the stream does not open and the list is empty, which is how a test sees that
  // the tool never ran.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(WithoutCompositeTest, ToolRunsWithItsSixArgumentsOnAFreshPrivateFile) {
  HelperCopy copy;
  TempDir runtime;
  // What the stand-in writes: a small picture of another size, scaled by the helper.
  std::optional<capture::Image> sample = capture::makeImage(64, 40);
  ASSERT_TRUE(sample);
  for (int64_t i = 0; i < 64 * 40; ++i) {
    // Four bytes a pixel in the order blue, green, red, alpha, with no gap between rows. 0x27ae60
    // is stored as 60 ae 27 ff.
    uint8_t* p = sample->pixels.get() + i * 4;
    p[0] = kGreen & 0xff;
    p[1] = (kGreen >> 8) & 0xff;
    p[2] = kGreen >> 16;
    p[3] = 255;
  }
  std::optional<std::vector<uint8_t>> png = capture::encode(*sample, true, 1);
  ASSERT_TRUE(png);
  ASSERT_TRUE(writeFile(copy.dir.file("sample.png"), std::string(png->begin(), png->end())));
  // cp fills the file that the helper created, as the real tool would, instead of putting a new
  // one in its place.
  copy.tool("cp '" + copy.dir.file("sample.png") + "' \"$6\"");

  RunResult run = desktop().run({copy.helper, screenshotRequest({{"max_long_side", 320}})},
                                {{"XDG_RUNTIME_DIR", runtime.path()}});
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  ASSERT_EQ(response["ok"], true) << run.out.substr(0, 300);
  // The request sets the size, not the tool's picture: 64 x 40 is scaled up five times to 320 x
  // 200, which is also the shape of the 1280 x 800 display.
  EXPECT_EQ(response["screenshot"]["width"], 320);
  EXPECT_EQ(response["screenshot"]["height"], 200);
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  ASSERT_TRUE(picture);
  EXPECT_LE(channelDistance(picture->rgb(160, 100), kGreen), 8);

  std::vector<std::string> lines = copy.logLines();
  // Six arguments and the line from stat. An additional argument would shift the path and the
  // mode, so the number is asserted before the lines are read.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"-x", "-D", "1", "-t", "png"}));
  EXPECT_TRUE(isShotPath(lines[5], runtime.path())) << lines[5];
  EXPECT_EQ(lines[6], "600 0") << "the file exists, private and empty, before the tool runs";
  EXPECT_TRUE(filesIn(runtime.path()).empty()) << "temporary file left behind";
}

TEST_F(WithoutCompositeTest, EveryToolFailureIsACaptureFailureAndLeavesNoFile) {
  struct Case {
    const char* label;
    std::optional<std::string> tool;  // none: no tool beside the helper
  } cases[] = {
      {"tool exits 1", "exit 1"},
      {"tool writes no PNG", "echo nonsense > \"$6\""},
      {"tool removes the file", "rm -f \"$6\""},
      {"tool killed", "kill -9 $$"},
      {"no tool", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HelperCopy copy;
    if (c.tool) copy.tool(*c.tool);
    TempDir runtime;
    RunResult run = desktop().run({copy.helper, screenshotRequest(Json::object())}, {{"XDG_RUNTIME_DIR", runtime.path()}});
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"], "capture_failed");
    // The snapshot comes with the failure. Only the presence of the keys is checked, so their
    // values may be null.
    for (const char* key : {"op", "version", "display", "frontmost", "secure_input", "cursor"}) {
      EXPECT_TRUE(response.contains(key)) << key;
    }
    EXPECT_FALSE(response.contains("screenshot"));
    EXPECT_TRUE(filesIn(runtime.path()).empty()) << "temporary file left behind";
  }
}

TEST_F(WithoutCompositeTest, TemporaryDirectoryPrecedence) {
  struct Case {
    const char* label;
    Env env;
    std::string expectedDir;  // "runtime", "tmp" or "" (the tool never runs)
  };
  HelperCopy copy;
  copy.tool("exit 1");
  TempDir runtime;
  TempDir tmp;
  const Case cases[] = {
      {"runtime directory first", {{"XDG_RUNTIME_DIR", runtime.path()}, {"TMPDIR", tmp.path()}}, "runtime"},
      {"empty runtime directory counts as unset", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.path()}}, "tmp"},
      {"then TMPDIR", {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.path()}}, "tmp"},
      {"a directory that does not exist: no file, no tool",
       {{"XDG_RUNTIME_DIR", runtime.file("missing")}, {"TMPDIR", tmp.path()}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Otherwise the log of the previous case would look like a run of the tool in the last one.
    // Removing a file that is not there is no error, as in the first round.
    std::filesystem::remove(copy.log);
    RunResult run = desktop().run({copy.helper, screenshotRequest(Json::object())}, c.env);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_EQ(parseResponse(run)["error"], "capture_failed");
    std::vector<std::string> lines = copy.logLines();
    // A runtime directory that is set but missing does not fall back to TMPDIR, although TMPDIR is
    // valid in that case.
    if (c.expectedDir.empty()) {
      EXPECT_TRUE(lines.empty()) << "the tool ran without its file";
      continue;
    }
    // Makes lines[5], the sixth argument and thus the output path, safe to read.
    ASSERT_GE(lines.size(), 6u);
    const std::string& dir = c.expectedDir == "runtime" ? runtime.path() : tmp.path();
    EXPECT_EQ(lines[5].rfind(dir + "/zivra-shot-", 0), 0u) << lines[5];
  }
}

}  // namespace
}  // namespace zivra::testing
