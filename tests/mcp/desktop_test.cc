// zivra-mcp on the test desktop with the real zivra, driven by the official MCP client
// (run_calls.mjs) over stdio and over HTTP: clicks given in the pixels of scaled pictures land
// where the picture showed, on the main and on a second monitor; pictures decode to their
// announced size; typing, open_app, activate and windows work; failures and malformed lines are
// answered; the HTTP health probe follows the X server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/process.h"
#include "tests/apps/apps_desktop.h"
#include "tests/capture/decode.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::testing {
namespace {

struct CallResult {
  bool isError = false;
  Json response;  // the first text content, parsed
  std::vector<std::string> texts;
  std::vector<Json> images;  // {"mimeType","data"}
};

class McpDesktopTest : public AppsDesktopTest {
 protected:
  void TearDown() override {
    // What open_app started is no child of ours: stop it by the pid it reported.
    for (pid_t pid : launched_) {
      kill(pid, SIGTERM);
      waitUntil([pid] { return !platform::liveProcessName(pid); });
    }
  }

  Json runClient(const Json& spec) {
    Json full = spec;
    full["http"] = http_;
    Env env = xdgEnv();
    env["ZIVRA_MCP"] = std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp";
    RunResult run = desktop().run({"node", ZIVRA_MCP_CLIENT, full.dump()}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    Json out = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << run.out << run.err;
    return out;
  }

  // Runs the calls, each {"name", "arguments"}, through one server started with `args`.
  std::vector<CallResult> call(const std::vector<Json>& calls, const std::vector<std::string>& args = {}) {
    Json out = runClient(Json{{"args", args}, {"calls", calls}});
    std::vector<CallResult> results;
    if (!out.contains("results")) return results;
    EXPECT_EQ(out["tools"].size(), 20u);
    for (const Json& r : out["results"]) {
      CallResult result;
      result.isError = r["isError"];
      result.texts = r["texts"].get<std::vector<std::string>>();
      result.images = r["images"].get<std::vector<Json>>();
      if (!result.texts.empty()) result.response = Json::parse(result.texts[0], nullptr, false);
      results.push_back(std::move(result));
    }
    EXPECT_EQ(results.size(), calls.size());
    return results;
  }

  static std::optional<Decoded> decode(const Json& image) {
    auto bytes = fromBase64(image["data"].get<std::string>());
    if (!bytes) return std::nullopt;
    return image["mimeType"] == "image/png" ? decodePng(*bytes) : decodeJpeg(*bytes);
  }

  // The screen pixel showing the centre of image pixel (px, py) of a result's picture.
  static std::pair<int, int> globalPixel(const Json& response, int px, int py) {
    const Json& bounds = response["screenshot"].contains("bounds") ? response["screenshot"]["bounds"]
                                                                   : response["display"]["bounds"];
    double x = bounds["x"].get<double>() + (px + 0.5) * bounds["width"].get<double>() / response["screenshot"]["width"].get<double>();
    double y = bounds["y"].get<double>() + (py + 0.5) * bounds["height"].get<double>() / response["screenshot"]["height"].get<double>();
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
  }

  std::vector<pid_t> launched_;
  bool http_ = false;  // the calls go over HTTP instead of stdio
};

// Whether a connection to a listening socket on 127.0.0.1 succeeds: not where the loopback
// interface is down (a network namespace of its own, as a fresh machine's offline test step has).
bool loopbackReachable() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool reached = listener >= 0 && client >= 0 &&
                 bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener, 1) == 0 &&
                 getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                 connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (listener >= 0) close(listener);
  if (client >= 0) close(client);
  return reached;
}

// The cases that hold whichever transport carries the calls.
class McpTransportTest : public McpDesktopTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    McpDesktopTest::SetUp();
    http_ = GetParam() == "http";
    if (http_ && !loopbackReachable()) GTEST_SKIP() << "loopback (127.0.0.1) cannot be reached on this machine";
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, McpTransportTest, ::testing::Values("stdio", "http"),
                         [](const auto& info) { return info.param; });

// The status of GET `path` on a loopback port; 0 when there is no answer.
int httpStatus(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  // The status line: "HTTP/1.1 200 OK".
  int status = 0;
  char minor = 0;
  if (std::sscanf(answer.c_str(), "HTTP/1.%c %3d ", &minor, &status) != 2) return 0;
  return status;
}

TEST_P(McpTransportTest, ClickInPixelsOfAScaledPictureLandsOnTheGlobalPointOnBothMonitors) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  uint32_t second = displays[1]["id"];
  FixtureWindow onMain = desktop().startFixture({.geometry = PixelRect{300, 200, 600, 400}});
  FixtureWindow onSecond = desktop().startFixture({.geometry = PixelRect{2100, 150, 600, 400}});
  ASSERT_TRUE(onMain.ready());
  ASSERT_TRUE(onSecond.ready());

  auto results = call({
      // No picture yet: the main display at 1280 pixels, 1.5 global pixels each.
      Json{{"name", "click"}, {"arguments", {{"x", 400}, {"y", 300}}}},
      // The second monitor, 1440x900 shown at 1280x800: 1.125 each.
      Json{{"name", "screenshot"}, {"arguments", {{"display_id", second}}}},
      Json{{"name", "click"}, {"arguments", {{"x", 427}, {"y", 311}}}},
  }, {"--settle-ms", "50"});
  ASSERT_EQ(results.size(), 3u);
  for (const CallResult& r : results) EXPECT_FALSE(r.isError) << r.texts[0];

  ASSERT_TRUE(onMain.waitForEvent("button_press"));
  Json press = onMain.eventsNamed("button_press")[0];
  EXPECT_EQ(press["x_root"], 600);
  EXPECT_EQ(press["y_root"], 450);

  const Json& shot = results[1].response;
  EXPECT_EQ(shot["display"]["id"], second);
  EXPECT_EQ(shot["screenshot"]["width"], 1280);
  EXPECT_EQ(shot["screenshot"]["height"], 800);
  EXPECT_EQ(globalPixel(shot, 427, 311), (std::pair{2400, 350}));
  ASSERT_TRUE(onSecond.waitForEvent("button_press"));
  press = onSecond.eventsNamed("button_press")[0];
  EXPECT_EQ(press["x_root"], 2400);
  EXPECT_EQ(press["y_root"], 350);

  // The cursor is reported in the pixels of the picture that came with the click: the very
  // pixel that was clicked, read back from the screen.
  const Json& clicked = results[2].response;
  ASSERT_EQ(results[2].images.size(), 1u);
  EXPECT_EQ(clicked["cursor"], (Json{{"x", 427}, {"y", 311}}));
}

// A pixel a model moves to is the pixel it then reads back, on every picture size and monitor:
// positions map through pixel centres and the cursor maps back through the exact inverse.
TEST_F(McpDesktopTest, MovedToPicturePixelReadsBackAsItselfOnEverySizeAndMonitor) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}}));
  Json displays = desktop().runZivraJson(R"({"op":"displays"})")["displays"];
  ASSERT_EQ(displays.size(), 2u);
  uint32_t second = displays[1]["id"];
  auto move = [](int x, int y) { return Json{{"name", "move"}, {"arguments", {{"x", x}, {"y", y}}}}; };
  const std::pair<int, int> pixels[] = {{0, 0}, {311, 311}, {427, 311}, {776, 485}};
  for (const char* side : {"1280", "1000", "777"}) {
    SCOPED_TRACE(side);
    // First on the main display before any picture, then on the second after its screenshot.
    std::vector<Json> calls = {move(311, 311), Json{{"name", "screenshot"}, {"arguments", {{"display_id", second}}}}};
    for (auto [x, y] : pixels) calls.push_back(move(x, y));
    auto results = call(calls, {"--settle-ms", "0", "--max-long-side", side});
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[0].response["cursor"], (Json{{"x", 311}, {"y", 311}})) << results[0].texts[0];
    for (size_t i = 0; i < std::size(pixels); ++i) {
      const CallResult& r = results[i + 2];
      ASSERT_FALSE(r.isError) << r.texts[0];
      EXPECT_EQ(r.response["display"]["id"], second);
      EXPECT_EQ(r.response["cursor"], (Json{{"x", pixels[i].first}, {"y", pixels[i].second}}));
    }
  }
}

// A run that ignores SIGTERM is killed and cannot release what it pressed: the server releases it
// before the next call.
TEST_F(McpDesktopTest, KeysAndButtonsHeldByAKilledRunAreReleasedBeforeTheNextCall) {
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{100, 100, 400, 300}});
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(desktop().x().activate(window.window()));
  TempDir dir;
  std::string helper = dir.path() + "/stalling-zivra";
  // Stands in for a zivra stalled between its presses and their release.
  ASSERT_TRUE(writeFile(helper, "#!/bin/sh\n"
                                "request=$(cat)\n"
                                "case \"$request\" in *'\"op\":\"press\"'*)\n"
                                "  xdotool mousemove 300 250 keydown shift mousedown 1\n"
                                "  trap '' TERM\n"
                                "  exec sleep 60 ;;\n"
                                "esac\n"
                                "printf '%s' \"$request\" | exec " + zivraPath() + "\n"));
  ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
  auto results = call({Json{{"name", "key"}, {"arguments", {{"keys", "a"}}}},
                       Json{{"name", "cursor_position"}, {"arguments", Json::object()}}},
                      {"--helper", helper, "--deadline-ms", "1000", "--settle-ms", "0"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].isError);
  EXPECT_FALSE(results[1].isError) << results[1].texts[0];
  bool released = window.waitForEvent("key_release") && window.waitForEvent("button_release");
  // Whatever the outcome, nothing stays down for the tests that follow.
  desktop().run({"xdotool", "keyup", "shift", "mouseup", "1"});
  ASSERT_TRUE(released);
  EXPECT_EQ(window.eventsNamed("key_release")[0]["keysym"], 0xffe1);  // Shift_L
  EXPECT_EQ(window.eventsNamed("button_release")[0]["button"], 1);
}

TEST_P(McpTransportTest, ScreenshotIsAnImageOfTheAnnouncedSize) {
  struct Case {
    std::vector<std::string> args;
    const char* mimeType;
    int width, height;
  } cases[] = {
      {{}, "image/jpeg", 1280, 411},  // the 3360x1080 desktop
      {{"--format", "png", "--max-long-side", "640"}, "image/png", 640, 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mimeType);
    auto results = call({Json{{"name", "screenshot"}, {"arguments", Json::object()}}}, c.args);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].images.size(), 1u);
    const Json& image = results[0].images[0];
    EXPECT_EQ(image["mimeType"], c.mimeType);
    EXPECT_FALSE(results[0].response["screenshot"].contains("data"));
    EXPECT_EQ(results[0].response["screenshot"]["width"], c.width);
    EXPECT_EQ(results[0].response["screenshot"]["height"], c.height);
    std::optional<Decoded> decoded = decode(image);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
  }
}

TEST_P(McpTransportTest, TypingReachesTheWindow) {
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{150, 150, 600, 300}});
  ASSERT_TRUE(window.ready());
  // 3360x1080 shown at 1280x411: the centre of pixel (171, 114) is global (450.2, 300.9).
  auto results = call({Json{{"name", "click"}, {"arguments", {{"x", 171}, {"y", 114}}}},
                       Json{{"name", "type"}, {"arguments", {{"text", "hi mcp"}}}}},
                      {"--settle-ms", "50", "--no-auto-screenshot"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1].isError) << results[1].texts[0];
  EXPECT_TRUE(results[1].images.empty());
  ASSERT_TRUE(window.waitForEvent("key_release", 6));
  std::string typed;
  for (const Json& e : window.eventsNamed("key_press")) typed += e.value("text", "");
  EXPECT_EQ(typed, "hi mcp");
  EXPECT_EQ(window.eventsNamed("button_press")[0]["x_root"], 450);
  EXPECT_EQ(window.eventsNamed("button_press")[0]["y_root"], 300);
}

// Through zivra's "press" and "triple_click".
TEST_F(McpDesktopTest, KeysAndTripleClickReachTheWindow) {
  FixtureWindow window = desktop().startFixture({.geometry = PixelRect{150, 150, 600, 300}});
  ASSERT_TRUE(window.ready());
  auto results = call({Json{{"name", "click"}, {"arguments", {{"x", 171}, {"y", 114}, {"count", 3}}}},
                       Json{{"name", "key"}, {"arguments", {{"keys", "Return"}}}}},
                      {"--settle-ms", "50", "--no-auto-screenshot"});
  ASSERT_EQ(results.size(), 2u);
  for (const CallResult& r : results) {
    EXPECT_FALSE(r.isError) << r.texts[0];
  }
  ASSERT_TRUE(window.waitForEvent("key_release"));
  EXPECT_EQ(window.eventsNamed("button_press").size(), 3u);
  EXPECT_EQ(window.eventsNamed("key_press")[0]["keysym"], 0xff0d);  // Return
}

TEST_F(McpDesktopTest, OpenAppWindowsAndActivate) {
  addEntry("mcpfix", "Mcp Fixture",
           fixturePath() + " --title \"Mcp window\" --class mcpfix,McpFix --geometry 400x300+200+200");
  auto results = call({Json{{"name", "open_app"}, {"arguments", {{"app", "mcpfix"}}}},
                       Json{{"name", "windows"}, {"arguments", {{"bundle_id", "mcpfix"}}}}});
  ASSERT_EQ(results.size(), 2u);
  const Json& opened = results[0].response;
  ASSERT_EQ(opened["ok"], true) << results[0].texts[0];
  EXPECT_EQ(opened["frontmost"]["bundle_id"], "mcpfix");
  pid_t pid = opened["frontmost"]["pid"];
  launched_.push_back(pid);
  EXPECT_EQ(results[0].images.size(), 1u);
  ASSERT_EQ(results[1].response["windows"].size(), 1u);
  EXPECT_EQ(results[1].response["windows"][0]["title"], "Mcp window");
  EXPECT_TRUE(results[1].images.empty());

  // Another window takes the front; activate brings the app back and shows it.
  FixtureWindow other = desktop().startFixture({.geometry = PixelRect{250, 250, 400, 300}});
  ASSERT_TRUE(other.ready());
  results = call({Json{{"name", "activate"}, {"arguments", {{"pid", pid}}}}}, {"--settle-ms", "100"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].response["activated"], true) << results[0].texts[0];
  EXPECT_EQ(results[0].response["frontmost"]["pid"], pid);
  ASSERT_EQ(results[0].images.size(), 1u);
  EXPECT_TRUE(decode(results[0].images[0]));
}

TEST_F(McpDesktopTest, FailingCallIsAnErrorResultAndAMalformedLineAnErrorResponse) {
  auto results = call({Json{{"name", "resolve_app"}, {"arguments", {{"app", "nothing-here"}}}},
                       Json{{"name", "click"}, {"arguments", {{"x", 5}}}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].isError);
  EXPECT_EQ(results[0].response["error"], "app_not_found");
  // Arguments that do not fit the tool's schema are refused before zivra runs.
  EXPECT_TRUE(results[1].isError);
  EXPECT_EQ(results[1].texts[0], "bad arguments: y is required");

  Json out = runClient(Json{{"raw",
                             {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\"",
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"displays","arguments":{}}})"}}});
  ASSERT_EQ(out["answers"].size(), 2u);
  EXPECT_EQ(out["answers"][0]["error"]["code"], -32700);
  const Json& answer = out["answers"][1];
  EXPECT_EQ(answer["id"], 2);
  Json displays = Json::parse(answer["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(displays["ok"], true);
  EXPECT_EQ(displays["displays"].size(), 1u);
  EXPECT_EQ(out["exit"], 0);
}

// On a desktop of its own, whose X server this test ends.
TEST_F(McpDesktopTest, HealthProbeAnswers200UntilTheXServerIsGone) {
  if (!loopbackReachable()) GTEST_SKIP() << "loopback (127.0.0.1) cannot be reached on this machine";
  TestDesktop own;
  ASSERT_TRUE(own.start({.width = 800, .height = 600, .windowManager = false})) << own.startLog();
  TempDir dir;
  Process server = Process::start(
      {std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp", "--http", "127.0.0.1:0"},
      environmentWith({{"DISPLAY", own.display()}}), dir.file("log"));
  ASSERT_TRUE(server.running());
  int port = 0;
  ASSERT_TRUE(waitUntil([&] {
    constexpr std::string_view kServing = "serving http://127.0.0.1:";
    std::string log = readFile(dir.file("log")).value_or("");
    size_t at = log.find(kServing);
    if (at != std::string::npos) std::sscanf(log.c_str() + at + kServing.size(), "%d/mcp", &port);
    return port != 0;
  }, std::chrono::seconds(30)));

  EXPECT_EQ(httpStatus(port, "/healthz"), 200);
  own.killServer();
  EXPECT_TRUE(waitUntil([&] { return httpStatus(port, "/healthz") == 503; }, std::chrono::seconds(30)));
  EXPECT_EQ(httpStatus(port, "/elsewhere"), 404);

  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0) << readFile(dir.file("log")).value_or("");
}

// Through zivra's capture option "exclude_apps" and the "bounds" of the capture object.
TEST_F(McpDesktopTest, ExcludedAppIsLeftOutOfEveryPicture) {
  std::string entry = addEntry("mcpcover", "Cover", fixturePath());
  FixtureWindow cover = fixtureOf(entry, {.geometry = PixelRect{0, 0, 1680, 540}, .color = 0xff0000});
  ASSERT_TRUE(cover.ready());
  struct Case {
    std::vector<std::string> args;
    bool red;
  } cases[] = {
      {{"--format", "png"}, true},
      {{"--format", "png", "--exclude-app", "mcpcover"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.red ? "shown" : "excluded");
    auto results = call({Json{{"name", "wait"}, {"arguments", {{"settle_ms", 100}}}}}, c.args);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].images.size(), 1u);
    std::optional<Decoded> decoded = decode(results[0].images[0]);
    ASSERT_TRUE(decoded);
    // The middle of the cover window, 840x270 global, in a 3360-wide desktop shown 1280 wide.
    uint32_t pixel = decoded->rgb(320, 103);
    EXPECT_EQ(channelDistance(pixel, 0xff0000) < 40, c.red) << std::hex << pixel;
  }
}

}  // namespace
}  // namespace zivra::testing
