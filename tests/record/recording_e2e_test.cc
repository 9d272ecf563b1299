// Recordings made on the test desktop with the real zivra and frame source, driven through
// zivra-mcp by the official MCP client: opened from disk in Chromium (selenium,
// trace_viewer_check.py) with no errors in the browser's console, every step listed, every
// picture loaded, the actions drawn over their pictures, the arrow keys, the filter and the
// video following the selected step; and a server killed with SIGKILL while recording leaves
// whole lines and a video that ffmpeg decodes up to the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/desktop/desktop.h"
#include "tests/video/media_probe.h"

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
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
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

  // Each server run recorded its video of the screen, which ffmpeg decodes, and its captions;
  // the viewer showed each step's moment in the video.
  for (const char* file : {"screen.webm", "screen-2.webm"}) {
    std::string errors;
    auto video = probeVideo(dir_.file(file), &errors);
    ASSERT_TRUE(video) << file << ": " << errors;
    EXPECT_EQ(video->codec, "vp8");
    EXPECT_GE(video->frames, 1);
  }
  std::string captions = readFile(dir_.file("actions-2.vtt")).value_or("");
  EXPECT_TRUE(captions.starts_with("WEBVTT\n\n"));
  for (const char* label : {"\nclick ", "\ntype “&lt;b&gt;echo &amp; more&lt;/b&gt;”\n", "\nkey Return\n", "\ndrag ",
                            "\nscroll ", "\ndisplays\n"}) {
    EXPECT_NE(captions.find(label), std::string::npos) << label << " in " << captions;
  }
  for (size_t i = 0; i < 7; ++i) {
    const Json& step = seen["shown"][i];
    SCOPED_TRACE(tools[i]);
    ASSERT_TRUE(step["expectedVideo"].is_object());
    EXPECT_FALSE(step["video"]["hidden"]);
    EXPECT_EQ(step["video"]["src"], step["expectedVideo"]["file"]);
    EXPECT_EQ(step["video"]["error"], nullptr);
    double expected = std::min(step["expectedVideo"]["seconds"].get<double>(), step["video"]["duration"].get<double>());
    EXPECT_NEAR(step["video"]["time"].get<double>(), expected, 0.05);
  }
}

// The children of a process (of all its threads), from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::istringstream words(readFile(task.path().string() + "/children").value_or(""));
    for (pid_t child; words >> child;) children.push_back(child);
  }
  return children;
}

TEST_F(RecordingTest, AServerKilledWithSigkillLeavesWholeLinesAndAVideoThatDecodesUpToTheKill) {
  // A window that never stops changing: the video has a frame every tenth of a second.
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{300, 200, 600, 400}, .args = {"--animate"}});
  ASSERT_TRUE(window.ready());
  TempDir logs;
  std::string log = logs.file("server.log");
  Process server = Process::start({std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp", "--http", "127.0.0.1:0", "--settle-ms", "0",
                                   "--record", dir_.path()},
                                  environmentWith({{"DISPLAY", desktop().display()}}), log);
  // The address it serves, from the line "zivra-mcp: serving URL".
  std::string address;
  ASSERT_TRUE(waitUntil([&] {
    std::string text = readFile(log).value_or("");
    size_t at = text.find("serving ");
    size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end == std::string::npos) return false;
    address = text.substr(at + 8, end - at - 8);
    return true;
  })) << readFile(log).value_or("");
  std::vector<Json> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back({{"name", "click"}, {"arguments", {{"x", 200}, {"y", 120}}}});
    calls.push_back({{"name", "type"}, {"arguments", {{"text", "typed " + std::to_string(i)}}}});
  }
  RunResult run = desktop().run({"node", ZIVRA_MCP_CLIENT, Json{{"url", address}, {"calls", calls}}.dump()},
                                {{"ZIVRA_MCP", std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp"}});
  ASSERT_EQ(run.status, 0) << run.err;
  // More screen without steps, then the kill; the frame source and the line writer outlive it.
  usleep(1'500'000);
  std::vector<pid_t> children = childrenOf(server.pid());
  std::string names;
  for (pid_t child : children) names += readFile("/proc/" + std::to_string(child) + "/cmdline").value_or("?") + "; ";
  ASSERT_EQ(children.size(), 2u) << "the frame source and the line writer: " << names << readFile(log).value_or("");
  auto killedAt = std::chrono::system_clock::now();
  ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
  for (pid_t child : children) {
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(child)); },
                          std::chrono::seconds(20)))
        << "child " << child << " still runs";
  }

  std::string steps = readFile(dir_.file("steps.jsonl")).value_or("");
  ASSERT_TRUE(steps.ends_with("\n"));
  std::istringstream lines(steps);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    Json step = Json::parse(line, nullptr, false);
    ASSERT_TRUE(step.is_object()) << line;
    EXPECT_EQ(step["step"], ++count);
  }
  EXPECT_EQ(count, static_cast<int>(calls.size()));

  // The video's time 0, as the viewer reads it.
  std::string trace = readFile(dir_.file("trace.js")).value_or("");
  size_t video = trace.find("{\"video\":");
  ASSERT_NE(video, std::string::npos) << trace;
  size_t start = trace.find("\"start\":\"", video);
  ASSERT_NE(start, std::string::npos);
  std::tm utc{};
  int ms = 0;
  ASSERT_EQ(std::sscanf(trace.c_str() + start + 9, "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                        &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms), 7);
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  auto epoch = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(ms);
  double killedSeconds = std::chrono::duration<double>(killedAt - epoch).count();

  std::string errors;
  auto probed = probeVideo(dir_.file("screen.webm"), &errors);
  ASSERT_TRUE(probed) << errors;
  EXPECT_EQ(probed->codec, "vp8");
  EXPECT_GE(probed->frames, 20);
  std::optional<double> last = lastFrameSeconds(dir_.file("screen.webm"));
  ASSERT_TRUE(last);
  EXPECT_GE(*last, killedSeconds - 1.0) << "the video reaches the last second before the kill";
  EXPECT_LE(*last, killedSeconds + 0.5);
}

}  // namespace
}  // namespace zivra::testing
