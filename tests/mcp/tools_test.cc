// Tool calls become zivra requests: the op, positions read in the frame's pixels, the pictures.
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <set>

namespace zivra::mcp {
namespace {

// A picture of a 1920x1080 display at 1920,0 scaled to 1280x720: every pixel is 1.5 global units.
constexpr Frame kFrame{{1920, 0, 1920, 1080}, 1280, 720};
// With default Options the capture part of a request holds this one key. The tests compare
// requests whole, so another key sent by default would fail each row that uses this.
const Json kCapture = {{"max_long_side", 1280}};

// Gives one Json for either outcome, the request or a string beginning "error: ", so that a table
// row can expect both kinds in one field. Positions go through kFrame whatever the test: picture x
// 100 has its centre at 100.5 * 1.5 = 150.75, which is floored to 150 and moved by the display's
// left edge to 1920 + 150 = 2070.
Json request(std::string_view tool, const Json& arguments, const Options& options = {}) {
  const Tool* t = findTool(tool);
  if (!t) return "no such tool";
  auto built = buildRequest(*t, arguments, kFrame, options);
  if (auto* error = std::get_if<std::string>(&built)) return "error: " + *error;
  return std::get<Json>(built);
}

// The rows also pin choices beyond the arithmetic. Count and button share the op: one right click
// is right_click, but two are double_click with button "right", and button "left" is dropped. A
// drag's path wins over an x given beside it. A windows call with no filter asks for all. A
// region's corner is mapped as a point while its size is only scaled, so 20x10 pixels become
// 30x15.
TEST(ToolsTest, CallsTranslateToZivraRequests) {
  struct Case {
    const char* tool;
    Json arguments;
    Json expected;
  } cases[] = {
      {"click", {{"x", 100}, {"y", 200}}, {{"op", "click"}, {"x", 2070.0}, {"y", 300.0}, {"capture", kCapture}}},
      // A position names a picture pixel; the screen pixel under its centre is acted on.
      {"click", {{"x", 100.9}, {"y", 200.5}, {"count", 2}},
       {{"op", "double_click"}, {"x", 2070.0}, {"y", 300.0}, {"capture", kCapture}}},
      {"click", {{"x", 1279.99}, {"y", 719}}, {{"op", "click"}, {"x", 3839.0}, {"y", 1079.0}, {"capture", kCapture}}},
      // Arguments follow the tool's schema: strings are not numbers, even where zivra reads them.
      {"click", {{"x", "+100"}, {"y", "0xC8"}}, "error: x must be a number"},
      {"click", {{"x", 0}, {"y", 0}, {"count", 3}, {"button", "middle"}, {"modifiers", "shift"}},
       {{"op", "triple_click"}, {"x", 1920.0}, {"y", 0.0}, {"button", "middle"}, {"modifiers", "shift"}, {"capture", kCapture}}},
      {"click", {{"x", 0}, {"y", 0}, {"button", "right"}}, {{"op", "right_click"}, {"x", 1920.0}, {"y", 0.0}, {"capture", kCapture}}},
      {"click", {{"x", 0}, {"y", 0}, {"button", "right"}, {"count", 2}},
       {{"op", "double_click"}, {"x", 1920.0}, {"y", 0.0}, {"button", "right"}, {"capture", kCapture}}},
      {"click", {{"x", 0}, {"y", 0}, {"button", "left"}}, {{"op", "click"}, {"x", 1920.0}, {"y", 0.0}, {"capture", kCapture}}},
      {"click", {{"x", 1}, {"y", 1}, {"count", 4}}, "error: count must be an integer from 1 to 3"},
      {"click", {{"x", 1}}, "error: y is required"},
      {"click", {{"x", "left"}, {"y", 3}}, "error: x must be a number"},
      // Outside the picture: refused, never clamped to its edge or mapped onto the next monitor.
      {"move", {{"x", 1280}, {"y", 720}},
       "error: x, y = (1280, 720) lies outside the picture, which is 1280x720 pixels: x must be from 0 to 1279 and y from 0 to 719"},
      {"move", {{"x", -0.5}, {"y", 0}},
       "error: x, y = (-0.5, 0) lies outside the picture, which is 1280x720 pixels: x must be from 0 to 1279 and y from 0 to 719"},
      {"drag", {{"x", 0}, {"y", 0}, {"to_x", 10}, {"to_y", 720}},
       "error: to_x, to_y = (10, 720) lies outside the picture, which is 1280x720 pixels: to_x must be from 0 to 1279 and to_y from 0 to 719"},
      {"drag", {{"path", {{{"x", 0}, {"y", 0}}, {{"x", 2000}, {"y", 4}}}}},
       "error: path[1]: x, y = (2000, 4) lies outside the picture, which is 1280x720 pixels: x must be from 0 to 1279 and y from 0 to 719"},
      {"drag", {{"x", 0}, {"y", 0}, {"to_x", 10}, {"to_y", 20}},
       {{"op", "drag"}, {"x", 1920.0}, {"y", 0.0}, {"to_x", 1935.0}, {"to_y", 30.0}, {"capture", kCapture}}},
      {"drag", {{"path", {{{"x", 0}, {"y", 0}}, {{"x", 2}, {"y", 4}}, {{"x", 4}, {"y", 8}}}}, {"x", 9}},
       {{"op", "drag"}, {"path", {{{"x", 1920.0}, {"y", 0.0}}, {{"x", 1923.0}, {"y", 6.0}}, {{"x", 1926.0}, {"y", 12.0}}}}, {"capture", kCapture}}},
      {"drag", {{"path", "nope"}}, "error: path must be an array of objects"},
      {"scroll", {{"x", 10}, {"y", 10}, {"dy", -3}, {"dx", 1}, {"modifiers", {"ctrl"}}},
       {{"op", "scroll"}, {"x", 1935.0}, {"y", 15.0}, {"dx", 1}, {"dy", -3}, {"modifiers", {"ctrl"}}, {"capture", kCapture}}},
      {"mouse_down", Json::object(), {{"op", "mouse_down"}, {"capture", kCapture}}},
      {"mouse_up", {{"x", 2}, {"y", 2}, {"button", "middle"}},
       {{"op", "mouse_up"}, {"x", 1923.0}, {"y", 3.0}, {"button", "middle"}, {"capture", kCapture}}},
      {"type", {{"text", "héllo"}}, {{"op", "type"}, {"text", "héllo"}, {"capture", kCapture}}},
      {"key", {{"keys", "ctrl+Page_Down"}, {"hold_ms", 100}},
       {{"op", "press"}, {"keys", "ctrl+Page_Down"}, {"hold_ms", 100}, {"capture", kCapture}}},
      {"wait", {{"settle_ms", 10}, {"still_ms", 200}},
       {{"op", "wait"}, {"settle_ms", 10}, {"still_ms", 200}, {"capture", kCapture}}},
      {"open_app", {{"app", "xterm"}}, {{"op", "open_app"}, {"app", "xterm"}, {"capture", kCapture}}},
      {"activate", {{"pid", 42}}, {{"op", "activate"}, {"pid", 42}}},
      {"cursor_position", Json::object(), {{"op", "cursor_position"}, {"settle_ms", 0}}},
      {"windows", {{"bundle_id", "xterm"}}, {{"op", "windows"}, {"bundle_id", "xterm"}}},
      {"displays", {{"stray", 1}}, "error: unknown argument stray"},
      {"windows", Json::object(), {{"op", "windows"}, {"all", true}}},
      {"resolve_app", {{"app", "xterm"}}, {{"op", "resolve_app"}, {"app", "xterm"}}},
      {"probe", {{"x", 4}, {"y", 4}}, {{"op", "probe"}, {"x", 1926.0}, {"y", 6.0}}},
      {"screenshot", Json::object(), {{"op", "screenshot"}, {"capture", kCapture}}},
      {"screenshot", {{"display_id", 7}, {"region", {{"x", 100}, {"y", 50}, {"width", 20}, {"height", 10}}}, {"enlarge", true}},
       {{"op", "screenshot"},
        {"capture", {{"max_long_side", 1280}, {"display_id", 7}, {"enlarge", true},
                     {"region", {{"x", 2070.0}, {"y", 75.0}, {"width", 30.0}, {"height", 15.0}}}}}}},
      {"screenshot", {{"region", {{"x", 1}, {"y", 1}}}}, "error: region.width is required"},
      {"screenshot", {{"region", {{"x", 1280}, {"y", 1}, {"width", 5}, {"height", 5}}}},
       "error: region.x, region.y = (1280, 1) lies outside the picture, which is 1280x720 pixels: region.x must be from 0 to 1279 and region.y from 0 to 719"},
      {"click", "not an object", "error: arguments must be an object"},
  };
  // With the fixed pause, the requests carry no "settle" (see the next test for the default).
  Options fixedPause;
  // settleMs stays unset, so the server adds no settle_ms either. Where a row expects one, it is
  // the caller's own or the 0 that cursor_position sends by itself.
  fixedPause.settle = "fixed";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    // A refusal is compared by its full text, so rewording a message in the translation means
    // changing its row too.
    EXPECT_EQ(request(c.tool, c.arguments, fixedPause), c.expected);
  }
}

// What decides is which of settle and settleMs the server was given. With neither, "settle" is
// "auto". With settleMs alone the pause is fixed and goes out as settle_ms without "settle". With
// "auto" and settleMs both keys are sent. A settle_ms in the caller's own arguments drops
// "settle", as the wait of 10 ms shows.
TEST(ToolsTest, AutomaticPicturesWaitForTheScreenToSettleUnlessAFixedPauseIsChosen) {
  Options byDefault;
  Options fixedByPause;
  fixedByPause.settleMs = 100;
  Options autoBounded;
  autoBounded.settle = "auto";
  autoBounded.settleMs = 900;
  struct Case {
    std::string name;
    // A reference, so the Options above must outlive the table.
    const Options& options;
    const char* tool;
    Json arguments;
    Json expected;
  } cases[] = {
      {"a click, by default", byDefault, "click", {{"x", 0}, {"y", 0}},
       {{"op", "click"}, {"x", 1920.0}, {"y", 0.0}, {"capture", kCapture}, {"settle", "auto"}}},
      {"typing, by default", byDefault, "type", {{"text", "a"}},
       {{"op", "type"}, {"text", "a"}, {"capture", kCapture}, {"settle", "auto"}}},
      {"wait without a pause of its own", byDefault, "wait", Json::object(),
       {{"op", "wait"}, {"capture", kCapture}, {"settle", "auto"}}},
      {"wait with its own pause", byDefault, "wait", {{"settle_ms", 10}},
       {{"op", "wait"}, {"settle_ms", 10}, {"capture", kCapture}}},
      {"a screenshot asked for", byDefault, "screenshot", Json::object(),
       {{"op", "screenshot"}, {"capture", kCapture}, {"settle", "auto"}}},
      {"--settle-ms alone: fixed", fixedByPause, "click", {{"x", 0}, {"y", 0}},
       {{"op", "click"}, {"x", 1920.0}, {"y", 0.0}, {"capture", kCapture}, {"settle_ms", 100}}},
      {"--settle auto with --settle-ms: bounded", autoBounded, "click", {{"x", 0}, {"y", 0}},
       {{"op", "click"}, {"x", 1920.0}, {"y", 0.0}, {"capture", kCapture}, {"settle", "auto"}, {"settle_ms", 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request(c.tool, c.arguments, c.options), c.expected);
  }
  // The picture after activate follows an act: it asks for the reaction window that zivra gives
  // an observing op only on request.
  EXPECT_EQ(followUpScreenshot(byDefault),
            (Json{{"op", "screenshot"}, {"capture", kCapture}, {"settle", "auto"}, {"react_ms", 150}}));
  // The reaction window goes only with "auto" settling, so a fixed pause sends no react_ms.
  EXPECT_EQ(followUpScreenshot(fixedByPause), (Json{{"op", "screenshot"}, {"capture", kCapture}, {"settle_ms", 100}}));
  // Without an automatic picture there is nothing to settle for.
  Options noPictures;
  noPictures.autoScreenshot = false;
  EXPECT_EQ(request("click", {{"x", 0}, {"y", 0}}, noPictures), (Json{{"op", "click"}, {"x", 1920.0}, {"y", 0.0}}));
  // A wait is a settle, picture or not.
  EXPECT_EQ(request("wait", Json::object(), noPictures), (Json{{"op", "wait"}, {"settle", "auto"}}));
}

// Options enter a request by different ways: those of the picture go inside capture, while the
// waits stand beside the op. settle is left unset here, so settleMs makes the pause a fixed one
// and no request below carries "settle".
TEST(ToolsTest, ServerOptionsReachEveryRequestThatUsesThem) {
  Options options;
  options.maxLongSide = 800;
  options.format = "png";
  options.quality = 0.5;
  options.maxImageBytes = 9000;
  options.settleMs = 20;
  options.stillMs = 300;
  options.excludeApps = {"xterm", "overlay"};
  Json capture = {{"max_long_side", 800}, {"format", "png"}, {"quality", 0.5},
                  {"max_base64_bytes", 9000}, {"exclude_apps", {"xterm", "overlay"}}};
  EXPECT_EQ(request("type", {{"text", "a"}}, options),
            (Json{{"op", "type"}, {"text", "a"}, {"capture", capture}, {"settle_ms", 20}, {"still_ms", 300}}));
  // The caller's own waits win over the server's.
  EXPECT_EQ(request("wait", {{"settle_ms", 0}}, options),
            (Json{{"op", "wait"}, {"settle_ms", 0}, {"capture", capture}, {"still_ms", 300}}));
  // A screenshot the caller asks for gets settle_ms but not still_ms, unlike the follow-up picture
  // checked further down, which gets both.
  EXPECT_EQ(request("screenshot", Json::object(), options),
            (Json{{"op", "screenshot"}, {"capture", capture}, {"settle_ms", 20}}));
  // This op neither takes a picture nor waits, so none of the server's options may show in it.
  EXPECT_EQ(request("windows", {{"bundle_id", "a"}}, options), (Json{{"op", "windows"}, {"bundle_id", "a"}}));
  EXPECT_EQ(followUpScreenshot(options),
            (Json{{"op", "screenshot"}, {"capture", capture}, {"settle_ms", 20}, {"still_ms", 300}}));

  // Without the picture, capture and still_ms go but the fixed pause stays: the click still
  // carries settle_ms 20. The automatic "settle" of the test before is dropped in the same case.
  options.autoScreenshot = false;
  EXPECT_EQ(request("click", {{"x", 0}, {"y", 0}}, options),
            (Json{{"op", "click"}, {"x", 1920.0}, {"y", 0.0}, {"settle_ms", 20}}));
  // An explicit screenshot is still a picture.
  EXPECT_TRUE(request("screenshot", Json::object(), options).contains("capture"));
}

// Ties together the two descriptions of a tool: the schema a client is shown and the Tool entry
// the translation reads. A key or position added to a Tool but not to its schema fails here under
// the tool's name.
TEST(ToolsTest, EveryToolHasAnObjectSchemaDescribingItsArguments) {
  Json list = toolList();
  std::set<std::string> names;
  for (const Json& tool : list) {
    std::string name = tool["name"];
    SCOPED_TRACE(name);
    names.insert(name);
    EXPECT_GT(tool["description"].get<std::string>().size(), 40u);
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // The closed schema matches the translation, which refuses an argument it does not know, as
    // the "stray" row above expects.
    EXPECT_EQ(schema["additionalProperties"], false);
    ASSERT_TRUE(schema["properties"].is_object());
    // A schema may leave out "required"; the empty array then skips the loop.
    for (const Json& required : schema.value("required", Json::array())) {
      EXPECT_TRUE(schema["properties"].contains(required.get<std::string>())) << required;
    }
    // Every key the translation reads is declared.
    const Tool* t = findTool(name);
    // This has to stop the test, as t is dereferenced next. It also holds toolList() and
    // findTool() to the same names.
    ASSERT_NE(t, nullptr);
    for (std::string_view key : t->keys) EXPECT_TRUE(schema["properties"].contains(key)) << key;
    // Positions are held apart from the plain keys, as pairs of an x name and a y name, so both
    // halves are looked up.
    for (const PointKeys& p : t->points) {
      EXPECT_TRUE(schema["properties"].contains(p.x)) << p.x;
      EXPECT_TRUE(schema["properties"].contains(p.y)) << p.y;
    }
  }
  // The match is exact, not a subset: a tool added, removed or renamed fails until this list
  // follows.
  EXPECT_EQ(names, (std::set<std::string>{"screenshot", "click", "move", "drag", "scroll", "mouse_down",
                                          "mouse_up", "type", "key", "wait", "cursor_position", "open_app",
                                          "activate", "windows", "displays", "resolve_app", "probe",
                                          "elements", "element_at", "element_action"}));
}

// The presence of a position argument counts, not whether it is usable: a lone x, an empty path
// and an empty region each need the frame, and refusing a missing y or width is left to
// buildRequest(). A tool that can take a position but was given none, as mouse_down and probe
// show, needs no frame.
TEST(ToolsTest, FrameIsNeededOnlyForPositions) {
  struct Case {
    const char* tool;
    Json arguments;
    bool needed;
  } cases[] = {
      {"click", {{"x", 1}, {"y", 1}}, true},     {"mouse_down", Json::object(), false},
      {"mouse_down", {{"x", 1}}, true},          {"drag", {{"path", Json::array()}}, true},
      {"screenshot", Json::object(), false},     {"screenshot", {{"region", Json::object()}}, true},
      {"type", {{"text", "x"}}, false},          {"probe", Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    // The table must name existing tools, as the result of findTool() is dereferenced at once.
    EXPECT_EQ(needsFrame(*findTool(c.tool), c.arguments), c.needed);
  }
}

}  // namespace
}  // namespace zivra::mcp
