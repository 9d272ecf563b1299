// A recording made on the test desktop with the real zivra, driven through zivra-mcp by the
// official MCP client, then opened from disk in Chromium (selenium, trace_viewer_check.py):
// no errors in the browser's console, every step listed, every picture loaded, the actions
// drawn over their pictures, the arrow keys and the tool filter working.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

class RecordingTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
      if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    if (runProcess({"/usr/bin/python3", "-c", "import selenium"}, environmentWith({})).status != 0) {
      GTEST_SKIP() << "python3-selenium is not installed";
    }
  }

  // Runs the calls through one zivra-mcp recording into dir_; returns the results' first texts.
  std::vector<Json> record(const std::vector<Json>& calls) {
    Json spec{{"args", {"--record", dir_.path()}}, {"calls", calls}};
    RunResult run = desktop().run({"node", ZIVRA_MCP_CLIENT, spec.dump()},
                                  {{"ZIVRA_MCP", std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp"}});
    EXPECT_EQ(run.status, 0) << run.err;
    Json out = Json::parse(run.out, nullptr, false);
    std::vector<Json> responses;
    if (!out.contains("results")) return responses;
    for (const Json& result : out["results"]) responses.push_back(Json::parse(result["texts"][0].get<std::string>()));
    return responses;
  }

  TempDir dir_;
};

TEST_F(RecordingTest, TheTraceViewerOpensFromDiskListsEveryStepAndLoadsEveryPicture) {
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{300, 200, 600, 400}});
  ASSERT_TRUE(window.ready());
  // The first picture gives the scale of the ones after it: positions are read in it.
  std::vector<Json> first = record({Json{{"name", "screenshot"}, {"arguments", Json::object()}}});
  ASSERT_EQ(first.size(), 1u);
  const Json& shot = first[0]["screenshot"];
  double scale = shot["width"].get<double>() / shot["bounds"]["width"].get<double>();
  auto px = [&](double global) { return static_cast<int>(global * scale); };
  std::vector<Json> calls = {
      {{"name", "click"}, {"arguments", {{"x", px(600)}, {"y", px(400)}}}},
      {{"name", "type"}, {"arguments", {{"text", "<b>echo & more</b>"}}}},
      {{"name", "key"}, {"arguments", {{"keys", "Return"}}}},
      {{"name", "drag"}, {"arguments", {{"x", px(400)}, {"y", px(300)}, {"to_x", px(800)}, {"to_y", px(500)}}}},
      {{"name", "scroll"}, {"arguments", {{"x", px(600)}, {"y", px(400)}, {"dy", -2}}}},
      {{"name", "displays"}, {"arguments", Json::object()}},
  };
  std::vector<Json> responses = record(calls);
  ASSERT_EQ(responses.size(), calls.size());
  for (const Json& response : responses) EXPECT_EQ(response["ok"], true) << response.dump();
  // Recording leaves the desktop driven as before.
  EXPECT_TRUE(window.waitForEvent("button_release"));

  RunResult run = runProcess({"/usr/bin/python3", std::string(ZIVRA_SOURCE_DIR) + "/tests/record/trace_viewer_check.py",
                              dir_.path()},
                             environmentWith({}), std::nullopt, std::chrono::seconds(180));
  ASSERT_EQ(run.status, 0) << run.err;
  Json seen = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out;
  EXPECT_EQ(seen["console"], Json::array()) << "the browser's console";
  // The second server continued the folder: seven steps in all.
  EXPECT_EQ(seen["listed"], (Json{"#1", "#2", "#3", "#4", "#5", "#6", "#7"}));
  EXPECT_EQ(seen["ticks"], 7);
  ASSERT_EQ(seen["shown"].size(), 7u);
  const char* tools[] = {"screenshot", "click", "type", "key", "drag", "scroll", "displays"};
  for (size_t i = 0; i < 7; ++i) {
    const Json& step = seen["shown"][i];
    SCOPED_TRACE(tools[i]);
    EXPECT_EQ(step["selected"], "#" + std::to_string(i + 1)) << "the right arrow key steps";
    bool hasPicture = std::string(tools[i]) != "displays";
    EXPECT_EQ(step["loaded"], hasPicture);
    if (hasPicture) {
      EXPECT_EQ(step["pictureWidth"], shot["width"]);
    }
    EXPECT_NE(step["details"].get<std::string>().find("wait"), std::string::npos);
  }
  // The actions drawn over their pictures: a point, a path, a scroll's arrow; text as a caption,
  // its markup shown as text.
  EXPECT_GE(seen["shown"][1]["marks"], 2);
  EXPECT_GE(seen["shown"][4]["marks"], 3);
  EXPECT_GE(seen["shown"][5]["marks"], 4);
  EXPECT_EQ(seen["shown"][2]["caption"], "type “<b>echo & more</b>”");
  EXPECT_EQ(seen["shown"][3]["caption"], "key Return");
  EXPECT_NE(seen["shown"][1]["answer"].get<std::string>().find("\"op\": \"click\""), std::string::npos);
  EXPECT_EQ(seen["after_left"], "#6");
  EXPECT_EQ(seen["filtered_click"], Json{"click"});
  EXPECT_EQ(seen["sessions"], Json{"stdio"});
}

}  // namespace
}  // namespace zivra::testing
