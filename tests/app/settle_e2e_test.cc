// "settle": "auto", end to end: the pause after acting ends when what the X server reports as
// drawn has gone quiet, with fixture windows that draw their reaction late, continuously or
// never, and a server without DAMAGE. The picture must show the reaction; "settled" says how the
// wait ended. Bounds on "ms" are the behaviour (a window waited for, a bound kept), never speed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/capture/shot_check.h"
#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFirstReaction = 0xD02020;  // the fixture's first --repaint-after colour
constexpr uint32_t kBackground = 0x30A050;

Json regionOf(const PixelRect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// The colour at the middle of a PNG capture of the region.
std::optional<uint32_t> middleColor(const Json& response) {
  if (!response.contains("screenshot")) return std::nullopt;
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  if (!picture) return std::nullopt;
  return picture->rgb(picture->width / 2, picture->height / 2);
}

class SettleTest : public DesktopTest {
 protected:
  // A fixture at `rect`, in front and focused, so clicking it changes nothing of the window
  // manager's own drawing.
  FixtureWindow frontFixture(PixelRect rect, std::vector<std::string> args) {
    FixtureWindow w = desktop().startFixture({.geometry = rect, .color = kBackground, .args = std::move(args)});
    EXPECT_TRUE(w.ready());
    if (w.ready()) {
      EXPECT_TRUE(desktop().x().activate(w.window()));
    }
    return w;
  }
};

TEST_F(SettleTest, ReactionsDrawnLateAreWaitedFor) {
  struct Case {
    std::string name;
    std::vector<std::string> fixtureArgs;
    std::string act;  // a request body acting on the window's middle, as JSON
    std::string by;
    uint32_t color;
  } cases[] = {
      {"drawn at once", {"--repaint-after", "0"}, R"({"op":"click"})", "quiet", kFirstReaction},
      {"drawn after 30 ms", {"--repaint-after", "30"}, R"({"op":"click"})", "quiet", kFirstReaction},
      {"drawn after 100 ms", {"--repaint-after", "100"}, R"({"op":"click"})", "quiet", kFirstReaction},
      {"a key drawn after 100 ms", {"--repaint-after", "100"}, R"({"op":"key","keys":"a"})", "quiet",
       kFirstReaction},
      {"never drawn", {}, R"({"op":"click"})", "no_change", kBackground},
      // A caret blinking while the op acts is no reaction: the reaction window runs on.
      {"a caret at once, the reaction after 150 ms", {"--caret", "--repaint-after", "150"}, R"({"op":"click"})",
       "quiet", kFirstReaction},
      {"only a caret drawn", {"--caret"}, R"({"op":"click"})", "quiet", kBackground},
      // Nor is drawing while the op acts: the reaction may follow later.
      {"redrawn as the keys go down, the reaction after 120 ms", {"--redraw-on-modifier", "--repaint-after", "120"},
       R"({"op":"key","keys":"ctrl+a"})", "quiet", kFirstReaction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect rect{300, 200, 400, 300};
    FixtureWindow w = frontFixture(rect, c.fixtureArgs);
    ASSERT_TRUE(w.ready());
    std::optional<PixelRect> shown = desktop().x().windowRect(w.window());
    ASSERT_TRUE(shown);
    Json request = Json::parse(c.act);
    request.update(Json{{"x", shown->x + shown->width / 2},
                        {"y", shown->y + shown->height / 2},
                        {"settle", "auto"},
                        {"capture", {{"format", "png"}, {"region", regionOf(*shown)}}}});
    // A loaded machine may deliver the event to the window late; a reaction window well above
    // the fixture's delay keeps the reaction inside it. The default one is what a window that
    // never reacts waits for.
    if (c.by != "no_change") request["react_ms"] = 1000;
    Json response = desktop().runZivraJson(request.dump());
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    EXPECT_EQ(response["settled"]["by"], c.by);
    EXPECT_EQ(middleColor(response), c.color) << response["settled"].dump();
    if (c.color == kBackground) {
      // No reaction came: the whole reaction window was waited for.
      EXPECT_GE(response["settled"]["ms"].get<int64_t>(), 150);
    } else {
      // The wait outlasted the quiet interval after the reaction.
      EXPECT_GE(response["settled"]["ms"].get<int64_t>(), 60);
      EXPECT_TRUE(w.waitForEvent("repainted"));
    }
  }
}

// A key that opens a window whose content is drawn in a second pass, later than the quiet
// interval after the window appeared (as GTK does): the picture shows the second pass.
TEST_F(SettleTest, ANewWindowIsWaitedForUntilItsContentIsDrawn) {
  const PixelRect opened{700, 150, 240, 180};
  const std::string at = std::to_string(opened.width) + "x" + std::to_string(opened.height) + "+" +
                         std::to_string(opened.x) + "+" + std::to_string(opened.y);
  FixtureWindow w = frontFixture({100, 150, 300, 200}, {"--open-window", at, "--repaint-after", "120"});
  ASSERT_TRUE(w.ready());
  const Json request{{"op", "key"},
                     {"keys", "n"},
                     {"settle", "auto"},
                     {"react_ms", 1000},
                     {"capture", {{"format", "png"}, {"region", regionOf(opened)}}}};
  Json response = desktop().runZivraJson(request.dump());
  ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
  EXPECT_EQ(response["settled"]["by"], "quiet");
  EXPECT_EQ(middleColor(response), kFirstReaction);
  EXPECT_TRUE(w.waitForEvent("repainted"));
}

TEST_F(SettleTest, ChangesThatNeverStopEndAtTheBound) {
  const PixelRect rect{300, 200, 300, 200};
  FixtureWindow w = frontFixture(rect, {"--animate"});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> shown = desktop().x().windowRect(w.window());
  ASSERT_TRUE(shown);
  struct Case {
    std::string name;
    Json request;
    int64_t bound;
  } cases[] = {
      {"an observing op, default bound", {{"op", "wait"}}, 2000},
      {"a click, bound from settle_ms",
       {{"op", "click"}, {"x", shown->x + 10}, {"y", shown->y + 10}, {"settle_ms", 700}},
       700},
      {"a screenshot of the animated part",
       {{"op", "screenshot"}, {"settle_ms", 500}, {"capture", {{"format", "png"}, {"region", regionOf(*shown)}}}},
       500},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request["settle"] = "auto";
    // A loaded machine may hold the 30 frames a second back for longer than the default quiet
    // interval; the bound is what is tested here.
    c.request["quiet_ms"] = 400;
    Json response = desktop().runZivraJson(c.request.dump());
    ASSERT_EQ(response["ok"], true);
    EXPECT_EQ(response["settled"]["by"], "limit");
    EXPECT_GE(response["settled"]["ms"].get<int64_t>(), c.bound);
  }
}

TEST_F(SettleTest, ChangesOutsideTheWatchedPartAndTheCursorAreNoChange) {
  // A window animating beside the one the picture is of, and the pointer travelling across it.
  FixtureWindow still = frontFixture({200, 200, 300, 200}, {});
  ASSERT_TRUE(still.ready());
  std::optional<PixelRect> shown = desktop().x().windowRect(still.window());
  ASSERT_TRUE(shown);
  FixtureWindow busy = desktop().startFixture({.geometry = PixelRect{900, 200, 200, 200}, .args = {"--animate"}});
  ASSERT_TRUE(busy.ready());
  ASSERT_TRUE(desktop().x().activate(still.window()));
  const Json capture = {{"format", "png"}, {"region", regionOf(*shown)}};
  struct Case {
    std::string name;
    Json request;
  } cases[] = {
      {"a screenshot of the still window", {{"op", "screenshot"}, {"capture", capture}}},
      {"the pointer moving over it",
       {{"op", "move"}, {"x", shown->x + shown->width - 20}, {"y", shown->y + shown->height - 20}, {"capture", capture}}},
      {"a drag across it",
       {{"op", "drag"},
        {"x", shown->x + 20},
        {"y", shown->y + 20},
        {"to_x", shown->x + 120},
        {"to_y", shown->y + 90},
        {"capture", capture}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(desktop().x().warpPointer(shown->x + 5, shown->y + 5));
    c.request["settle"] = "auto";
    Json response = desktop().runZivraJson(c.request.dump());
    ASSERT_EQ(response["ok"], true);
    EXPECT_EQ(response["settled"]["by"], "no_change");
    EXPECT_EQ(middleColor(response), kBackground);
  }
}

// Nothing acted before an observing op: on a still screen it waits the quiet interval, not a
// reaction window, unless the request asks for one.
TEST_F(SettleTest, ObservingOpsWaitNoReactionWindowUnlessAsked) {
  FixtureWindow w = frontFixture({300, 200, 300, 200}, {});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> shown = desktop().x().windowRect(w.window());
  ASSERT_TRUE(shown);
  const Json capture = {{"format", "png"}, {"region", regionOf(*shown)}};
  struct Case {
    std::string name;
    Json request;
    int64_t atLeastMs;
    std::optional<int64_t> belowMs;  // the default reaction window, which must not be waited
  } cases[] = {
      {"a screenshot", {{"op", "screenshot"}, {"quiet_ms", 10}, {"capture", capture}}, 10, 150},
      {"a wait", {{"op", "wait"}, {"quiet_ms", 10}, {"capture", capture}}, 10, 150},
      {"a screenshot asking for a reaction window",
       {{"op", "screenshot"}, {"react_ms", 300}, {"capture", capture}}, 300, std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request["settle"] = "auto";
    Json response = desktop().runZivraJson(c.request.dump());
    ASSERT_EQ(response["ok"], true);
    EXPECT_EQ(response["settled"]["by"], "no_change");
    EXPECT_GE(response["settled"]["ms"].get<int64_t>(), c.atLeastMs);
    if (c.belowMs) {
      EXPECT_LT(response["settled"]["ms"].get<int64_t>(), *c.belowMs);
    }
    EXPECT_EQ(middleColor(response), kBackground);
  }
}

TEST_F(SettleTest, SettleFieldsAreCheckedBeforeTheOpActs) {
  FixtureWindow w = frontFixture({300, 200, 300, 200}, {});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> shown = desktop().x().windowRect(w.window());
  ASSERT_TRUE(shown);
  const std::string settleError = R"(bad_request: settle must be "auto" or "fixed")";
  const std::string quietError = "bad_request: quiet_ms must be a number from 10 to 1000";
  const std::string reactError = "bad_request: react_ms must be a number from 0 to 2000";
  struct Case {
    Json fields;
    std::string error;
  } cases[] = {
      {{{"settle", "Auto"}}, settleError},
      {{{"settle", "slow"}}, settleError},
      {{{"settle", 1}}, settleError},
      {{{"settle", nullptr}}, settleError},
      {{{"settle", "auto"}, {"quiet_ms", 5}}, quietError},
      {{{"settle", "auto"}, {"quiet_ms", 1001}}, quietError},
      {{{"settle", "auto"}, {"quiet_ms", "soon"}}, quietError},
      {{{"settle", "fixed"}, {"quiet_ms", Json::array()}}, quietError},
      {{{"settle", "auto"}, {"react_ms", -1}}, reactError},
      {{{"settle", "auto"}, {"react_ms", 2001}}, reactError},
      {{{"settle", "auto"}, {"react_ms", "later"}}, reactError},
  };
  for (const Case& c : cases) {
    Json request = {{"op", "click"}, {"x", shown->x + 50}, {"y", shown->y + 50}};
    request.update(c.fields);
    SCOPED_TRACE(request.dump());
    w.clearEvents();
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response, (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(w.eventsNamed("button_press").empty()) << "the click happened";
  }
  // In range at the edges, and numeric strings, are accepted.
  Json accepted = desktop().runZivraJson(
      R"({"op":"wait","settle":"auto","quiet_ms":"10","react_ms":0,"settle_ms":0})");
  EXPECT_EQ(accepted["ok"], true);
}

TEST_F(SettleTest, FixedPauseAndRequestsWithoutSettle) {
  struct Case {
    Json request;
    std::optional<int64_t> atLeastMs;  // none: no "settled" in the answer
  } cases[] = {
      {{{"op", "wait"}, {"settle", "fixed"}}, 350},
      {{{"op", "cursor_position"}, {"settle", "fixed"}, {"settle_ms", 120}}, 120},
      {{{"op", "wait"}, {"settle_ms", 0}}, std::nullopt},
      {{{"op", "wait"}, {"quiet_ms", 1}, {"react_ms", "x"}, {"settle_ms", 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    Json response = desktop().runZivraJson(c.request.dump());
    ASSERT_EQ(response["ok"], true);
    ASSERT_EQ(response.contains("settled"), c.atLeastMs.has_value());
    if (!c.atLeastMs) continue;
    EXPECT_EQ(response["settled"]["by"], "fixed");
    EXPECT_GE(response["settled"]["ms"].get<int64_t>(), *c.atLeastMs);
  }
}

class NoDamageSettleTest : public OwnDesktopTest<NoDamageSettleTest> {
 public:
  static constexpr DesktopOptions kOptions{.width = 1280, .height = 800, .damage = false};
};

TEST_F(NoDamageSettleTest, AutoFallsBackToTheFixedPause) {
  FixtureWindow w = desktop().startFixture({.geometry = PixelRect{100, 100, 300, 200}, .args = {"--repaint-after", "30"}});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> shown = desktop().x().windowRect(w.window());
  ASSERT_TRUE(shown);
  struct Case {
    Json request;
    int64_t atLeastMs;
  } cases[] = {
      {{{"op", "wait"}}, 350},
      {{{"op", "click"}, {"x", shown->x + 20}, {"y", shown->y + 20}, {"settle_ms", 150}}, 150},
  };
  for (Case& c : cases) {
    c.request["settle"] = "auto";
    SCOPED_TRACE(c.request.dump());
    Json response = desktop().runZivraJson(c.request.dump());
    ASSERT_EQ(response["ok"], true);
    EXPECT_EQ(response["settled"]["by"], "fixed");
    EXPECT_GE(response["settled"]["ms"].get<int64_t>(), c.atLeastMs);
  }
}

}  // namespace
}  // namespace zivra::testing
