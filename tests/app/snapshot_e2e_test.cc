// The state snapshot and the settle-and-report ending, end to end: shapes, the capture options'
// say in the display, settle and stillness waits (loose bounds: the waits are the behaviour),
// and the failures that carry the snapshot.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "tests/capture/shot_check.h"
#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

const std::set<std::string> kSnapshotKeys = {"ok", "op", "version", "display", "frontmost", "secure_input", "cursor"};

std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

class SnapshotTest : public DesktopTest {};

TEST_F(SnapshotTest, ObservingOpsAnswerWithTheSnapshot) {
  ASSERT_TRUE(desktop().x().warpPointer(123, 45));
  for (const char* op : {"screenshot", "cursor_position", "wait"}) {
    for (const char* capture : {"", R"(,"capture":true)", R"(,"capture":null)", R"(,"capture":"png")",
                                R"(,"capture":[])"}) {
      std::string request = std::string(R"({"settle_ms":0,"op":")") + op + "\"" + capture + "}";
      SCOPED_TRACE(request);
      Json response = desktop().runZivraJson(request);
      EXPECT_EQ(keysOf(response), kSnapshotKeys);
      EXPECT_EQ(response["ok"], true);
      EXPECT_EQ(response["op"], op);
      EXPECT_EQ(response["version"], "3");
      EXPECT_TRUE(response["frontmost"].is_object());
      EXPECT_TRUE(response["secure_input"].is_boolean());
      EXPECT_EQ(response["cursor"], (Json{{"x", 123.0}, {"y", 45.0}}));
      EXPECT_EQ(response["display"]["is_main"], true);
    }
  }
  // Upper-case op names are the same ops; an empty capture object asks for the default picture.
  Json response = desktop().runZivraJson(R"({"op":"WAIT","settle_ms":0,"capture":{}})");
  std::set<std::string> withShot = kSnapshotKeys;
  withShot.insert("screenshot");
  EXPECT_EQ(keysOf(response), withShot);
  EXPECT_EQ(response["op"], "wait");
  EXPECT_EQ(keysOf(response["screenshot"]), (std::set<std::string>{"media_type", "data", "width", "height", "quality", "bounds"}));
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1280);
}

TEST_F(SnapshotTest, CaptureDisplayIdSteersTheDisplayWithoutAPicture) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  const uint32_t second = displays[1]["id"];
  const std::string id = std::to_string(second);
  // The pointer on A: without the capture's display_id, A would be reported.
  ASSERT_TRUE(desktop().x().warpPointer(100, 100));
  struct Case {
    std::string request;
    bool appAt;
  } cases[] = {
      {R"({"op":"probe","capture":{"display_id":)" + id + "}}", false},
      {R"({"op":"probe","x":10,"y":20,"capture":{"display_id":")" + id + "\"}}", true},
      {R"({"op":"probe","x":10,"capture":{"display_id":)" + id + "}}", false},
      {R"({"op":"cursor_position","settle_ms":0,"capture":{"display_id":)" + id + "}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Json response = desktop().runZivraJson(c.request);
    EXPECT_EQ(response["ok"], true);
    EXPECT_EQ(response["display"]["id"], second);
    EXPECT_EQ(response.contains("app_at"), c.appAt);
  }
  // probe never takes a picture, even with capture options.
  EXPECT_FALSE(desktop().runZivraJson(cases[0].request).contains("screenshot"));
  // The capture's picture comes from the same display as the snapshot's "display".
  Json shot = desktop().runZivraJson(R"({"op":"screenshot","settle_ms":0,"capture":{"display_id":)" + id + "}}");
  EXPECT_EQ(shot["display"]["id"], second);
  EXPECT_EQ(shot["screenshot"]["width"], 1280);
  EXPECT_EQ(shot["screenshot"]["height"], 800);
}

TEST_F(SnapshotTest, SettlePause) {
  struct Case {
    const char* settle;  // the request's settle_ms, as JSON text; null: missing
    double atLeast;
    double below;  // generous: the pause plus a loaded machine
  } cases[] = {
      {nullptr, 0.35, 5},   {"0", 0, 5},      {"-20", 0, 5},    {"\"200\"", 0.2, 5},
      {"\"abc\"", 0.35, 5}, {"10000", 5.0, 9},
  };
  for (const Case& c : cases) {
    std::string request = R"({"op":"wait")";
    if (c.settle != nullptr) request += std::string(R"(,"settle_ms":)") + c.settle;
    request += "}";
    SCOPED_TRACE(request);
    RunResult run = desktop().runZivra(request);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_GE(run.seconds, c.atLeast);
    EXPECT_LT(run.seconds, c.below);
  }
}

TEST_F(SnapshotTest, StillnessWait) {
  auto animated = std::make_unique<GrayAnimation>(desktop().display(), PixelRect{200, 150, 900, 600});
  ASSERT_NE(animated->window(), 0u);
  const std::string id = std::to_string(animated->window());
  struct Case {
    const char* label;
    std::string request;
    double atLeast;
    double below;
  } cases[] = {
      // Changing more than half a percent of the thumbnail: the wait runs to its limit.
      {"animating", R"({"op":"wait","settle_ms":0,"still_ms":2000,"capture":{}})", 2.0, 6},
      {"limit capped at 3 s", R"({"op":"wait","settle_ms":0,"still_ms":60000,"capture":{}})", 3.0, 7},
      // Left out of the thumbnails, the animation does not keep the wait going.
      {"animation excluded", R"({"op":"wait","settle_ms":0,"still_ms":3000,"capture":{"exclude_window_ids":[)" + id + "]}}",
       0.1, 2.5},
      // No capture options: nothing to wait for.
      {"no capture", R"({"op":"wait","settle_ms":0,"still_ms":3000})", 0, 2.5},
      {"still_ms not numeric", R"({"op":"wait","settle_ms":0,"still_ms":"abc","capture":{}})", 0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult run = desktop().runZivra(c.request);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_EQ(parseResponse(run)["ok"], true);
    EXPECT_GE(run.seconds, c.atLeast);
    EXPECT_LT(run.seconds, c.below);
  }
  animated.reset();
  // A still screen: two thumbnails a tenth of a second apart end the wait.
  RunResult still = desktop().runZivra(R"({"op":"wait","settle_ms":0,"still_ms":3000,"capture":{}})");
  ASSERT_TRUE(wellFormedResponse(still));
  EXPECT_GE(still.seconds, 0.1);
  EXPECT_LT(still.seconds, 2.5);
}

// A desktop whose server offers neither XTEST nor Composite: input is not trusted, and the only
// picture is the screenshot tool's.
class RestrictedDesktopTest : public OwnDesktopTest<RestrictedDesktopTest> {
 public:
  static constexpr DesktopOptions kOptions{.width = 1024, .height = 768, .xtest = false, .composite = false};
};

TEST_F(RestrictedDesktopTest, GateFailsWithTheSnapshotBeforeReadingFields) {
  for (const char* request : {R"({"op":"click"})", R"({"op":"type","text":"x"})", R"({"op":"move","x":"bad"})"}) {
    SCOPED_TRACE(request);
    Json response = desktop().runZivraJson(request);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"], "accessibility_denied");
    std::set<std::string> expected = kSnapshotKeys;
    expected.insert("error");
    EXPECT_EQ(keysOf(response), expected);
  }
}

TEST_F(RestrictedDesktopTest, NoPictureAtAllIsACaptureFailureWithTheSnapshot) {
  // The tool cannot make its file in a directory that does not exist.
  TempDir dir;
  Json response = desktop().runZivraJson(R"({"op":"screenshot","settle_ms":0,"capture":{}})",
                                         {{"XDG_RUNTIME_DIR", dir.file("missing")}});
  EXPECT_EQ(response["ok"], false);
  EXPECT_EQ(response["error"], "capture_failed");
  std::set<std::string> expected = kSnapshotKeys;
  expected.insert("error");
  EXPECT_EQ(keysOf(response), expected);
  // With a usable directory the tool answers.
  Json shot = desktop().runZivraJson(R"({"op":"screenshot","settle_ms":0,"capture":{}})",
                                     {{"XDG_RUNTIME_DIR", dir.path()}});
  EXPECT_EQ(shot["ok"], true);
  EXPECT_EQ(shot["screenshot"]["width"], 1024);
}

// A request that asked to settle says how the wait ended whether or not the picture after it
// could be taken.
TEST_F(RestrictedDesktopTest, ACaptureFailureAfterASettleSaysHowItSettled) {
  TempDir dir;
  for (const char* request : {R"({"op":"screenshot","settle":"fixed","settle_ms":10,"capture":{}})",
                              R"({"op":"wait","settle":"auto","capture":{}})"}) {
    SCOPED_TRACE(request);
    Json response = desktop().runZivraJson(request, {{"XDG_RUNTIME_DIR", dir.file("missing")}});
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"], "capture_failed");
    std::set<std::string> expected = kSnapshotKeys;
    expected.insert({"error", "settled"});
    EXPECT_EQ(keysOf(response), expected);
    EXPECT_TRUE(response["settled"]["by"].is_string()) << response;
  }
}

}  // namespace
}  // namespace zivra::testing
