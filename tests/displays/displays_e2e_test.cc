// The display inventory on a real server with RandR monitors.
#include <gtest/gtest.h>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

// Translates reported displays back into monitor names, so that the expected order can be written
// with names instead of ids given out at run time.
class DisplaysTest : public DesktopTest {
 protected:
  // The names of the listed displays, in order, found by their bounds.
  std::vector<std::string> order(const Json& displays, const std::vector<Monitor>& monitors) {
    std::vector<std::string> names;
    for (const Json& d : displays) {
      for (const Monitor& m : monitors) {
        // The first monitor with equal bounds wins, so a mirror that was wrongly listed would show
        // up as a second "M". A display that matches no monitor adds no name.
        if (d["bounds"]["x"] == m.x && d["bounds"]["y"] == m.y && d["width"] == m.width &&
            d["height"] == m.height) {
          names.push_back(m.name);
          break;
        }
      }
    }
    return names;
  }
};

TEST_F(DisplaysTest, MainFirstThenLeftToRightTopToBottomWithoutMirrors) {
  struct Case {
    const char* label;
    std::vector<Monitor> monitors;
    std::vector<std::string> expected;
  } cases[] = {
      {"main on the right", {{"R", 1440, 0, 1920, 1080, true}, {"L", 0, 0, 1440, 900}}, {"R", "L"}},
      {"three, column ordered by top edge",
       {{"M", 0, 0, 1920, 1080, true}, {"B", 1920, 540, 1440, 540}, {"T", 1920, 0, 1440, 540}},
       {"M", "T", "B"}},
      {"mirror of the main dropped",
       {{"M", 0, 0, 1440, 900, true}, {"X", 1440, 0, 1920, 1080}, {"MIRROR", 0, 0, 1440, 900}},
       {"M", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(desktop().setMonitors(c.monitors));
    Json response = desktop().runZivraJson(R"({"op":"displays"})");
    ASSERT_EQ(response["ok"], true);
    const Json& displays = response["displays"];
    // The size is checked as well, since order() silently leaves out displays it cannot match.
    EXPECT_EQ(displays.size(), c.expected.size());
    EXPECT_EQ(order(displays, c.monitors), c.expected);
    for (size_t i = 0; i < displays.size(); ++i) {
      const Json& d = displays[i];
      EXPECT_EQ(d.size(), 10u);
      EXPECT_EQ(d["index"], i);
      EXPECT_EQ(d["count"], displays.size());
      EXPECT_EQ(d["is_main"], i == 0);
      EXPECT_EQ(d["pixel_width"], d["width"]);
      EXPECT_EQ(d["scale"], 1.0);
      EXPECT_TRUE(d["id"].is_number_unsigned());
    }
  }
}

TEST_F(DisplaysTest, ClampingAndDisplayIdOnTheWire) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  // The id is known only at run time, so it is read from the response and put into the last
  // request, as a string.
  uint32_t second = displays[1]["id"];
  // A move reports the pointer where the clamped point put it.
  struct Case {
    std::string request;
    double x, y;
  } cases[] = {
      {R"({"op":"move","x":99999,"y":-5})", 1919, 0},
      {R"({"op":"move","x":1920,"y":10})", 1920, 10},  // right edge of A lies on B
      {R"({"op":"move","x":3000,"y":950})", 1919, 950},  // below B: on no display, so main
      {R"({"op":"move","x":3500,"y":100})", 1919, 100},
      {R"({"op":"move","x":10,"y":10,"display_id":")" + std::to_string(second) + R"("})", 1920, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Json response = desktop().runZivraJson(c.request);
    // A helper without pointer support rejects the operation, and the test is then skipped instead
    // of failing.
    if (response["error"] == "bad_request: unknown op move") GTEST_SKIP() << "pointer input not built";
    EXPECT_EQ(response["cursor"], (Json{{"x", c.x}, {"y", c.y}}));
  }
}

}  // namespace
}  // namespace zivra::testing
