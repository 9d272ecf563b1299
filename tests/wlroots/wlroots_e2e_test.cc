// The built helper on headless sway with real applications (foot, Mousepad, FeatherPad), and what
// the wlroots platform says instead of doing: what every platform does alike is in
// tests/platforms/.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/capture/shot_check.h"
#include "tests/desktop/session_bus.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/wayland_desktop.h"
#include "tests/desktop/x_client.h"

namespace zivra::testing {
namespace {

using platform::wlroots::SwayView;
using std::chrono::seconds;

const std::string kMixedText = "Grüße, ζωή — 日本語 😀 ñ€ «ok» ~`^";

class WlrootsZivraTest : public WaylandDesktopTest {
 protected:
  Json zivra(const Json& request, const Env& extraEnv = {}) {
    Env env = extraEnv;
    RunResult run = desktop().run({zivraPath(), request.dump()}, env);
    EXPECT_TRUE(wellFormedResponse(run)) << request.dump();
    return parseResponse(run);
  }
  std::optional<SwayView> viewOf(pid_t pid) {
    return desktop().waitForView(pid, [](const SwayView&) { return true; }, seconds(30));
  }
  // Clicks the middle of the window through zivra (giving it the keyboard), types `text`, then
  // presses `save` (when not empty), and waits until `file` holds `expected`.
  void typeAndSave(pid_t pid, const std::string& text, const std::string& save, const std::string& file,
                   const std::string& expected) {
    std::optional<SwayView> view = viewOf(pid);
    ASSERT_TRUE(view) << "no window";
    const Rect& c = view->content;
    zivra({{"op", "click"}, {"x", c.x + c.width / 2}, {"y", c.y + c.height / 2}, {"settle_ms", 300}});
    EXPECT_EQ(zivra({{"op", "type"}, {"text", text}, {"settle_ms", 0}})["ok"], true);
    if (!save.empty()) {
      EXPECT_EQ(zivra({{"op", "key"}, {"keys", save}, {"settle_ms", 0}})["ok"], true);
    }
    std::optional<std::string> saved;
    waitUntil(
        [&] {
          saved = readFile(file);
          return saved == expected;
        },
        seconds(10));
    EXPECT_EQ(saved, expected);
  }
};

TEST_F(WlrootsZivraTest, TypingIsExactInRealApplications) {
  {
    SCOPED_TRACE("foot");
    TempDir dir;
    const std::string file = dir.file("typed.txt");
    // The terminal's shell writes each line it reads to the file.
    Process foot = desktop().launch({"foot", "sh", "-c", "cat > " + file});
    typeAndSave(foot.pid(), kMixedText + "\n", "", file, kMixedText + "\n");
  }
  struct Case {
    std::vector<std::string> argv;
    std::string saved;
  } cases[] = {
      {{"mousepad", "--disable-server"}, kMixedText},
      // FeatherPad ends the file it saves with a line break.
      {{"featherpad", "--standalone"}, kMixedText + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    TempDir dir;
    const std::string file = dir.file("typed.txt");
    ASSERT_TRUE(writeFile(file, ""));
    SessionBus bus("");
    ASSERT_TRUE(bus.running());
    Env env = bus.env();
    env["DISPLAY"] = std::nullopt;
    std::vector<std::string> argv = c.argv;
    argv.push_back(file);
    Process app = desktop().launch(argv, env);
    typeAndSave(app.pid(), kMixedText, "ctrl+s", file, c.saved);
  }
}

// foot reports clicks by cell (SGR mouse reporting): a click lands in the cell holding its
// pixel, and the terminal shows its colour where nothing is written.
TEST_F(WlrootsZivraTest, ClicksLandOnTheirCellAndPicturesShowTheTerminal) {
  TempDir dir;
  const std::string size = dir.file("size");
  const std::string reports = dir.file("reports");
  // The shell waits for a line before it reads the terminal's size: sway tiles the window after
  // foot starts, and the size must be the tiled one.
  Process foot = desktop().launch(
      {"foot", "-o", "pad=0x0", "-o", "colors.background=208040", "sh", "-c",
       "read line; stty raw -echo; stty size > " + size + "; printf '\\033[?1000h\\033[?1006h'; cat > " + reports});
  std::optional<SwayView> view = viewOf(foot.pid());
  ASSERT_TRUE(view);
  // Tiled: the window fills the output but for sway's gaps.
  view = desktop().waitForView(foot.pid(), [](const SwayView& v) { return v.content.width > 1000; });
  ASSERT_TRUE(view) << "the terminal was not tiled";
  // The keyboard goes to the clicked terminal (mouse reporting is not on yet).
  const Rect& tiled = view->content;
  zivra({{"op", "click"}, {"x", tiled.x + 50}, {"y", tiled.y + 50}, {"settle_ms", 100}});
  zivra({{"op", "type"}, {"text", "\n"}, {"settle_ms", 0}});
  std::optional<std::string> rowsCols;
  ASSERT_TRUE(waitUntil([&] { return (rowsCols = readFile(size)) && !rowsCols->empty(); }, seconds(10)));
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(std::sscanf(rowsCols->c_str(), "%d %d", &rows, &cols), 2);
  const Rect& c = view->content;
  // The cells fill the window from its top-left corner; what is left over lies right and below.
  const double cellWidth = std::floor(c.width / cols);
  const double cellHeight = std::floor(c.height / rows);

  const std::pair<int, int> cells[] = {{3, 2}, {cols - 2, 5}, {17, rows - 1}};  // column, row (1-based)
  std::string expected;
  for (auto [col, row] : cells) {
    const double x = c.x + (col - 1) * cellWidth + cellWidth / 2;
    const double y = c.y + (row - 1) * cellHeight + cellHeight / 2;
    zivra({{"op", "click"}, {"x", std::floor(x)}, {"y", std::floor(y)}, {"settle_ms", 0}});
    expected += "\033[<0;" + std::to_string(col) + ";" + std::to_string(row) + "M";
    expected += "\033[<0;" + std::to_string(col) + ";" + std::to_string(row) + "m";
  }
  std::optional<std::string> reported;
  waitUntil([&] { return (reported = readFile(reports)) && reported->size() >= expected.size(); }, seconds(5));
  EXPECT_EQ(reported, expected);

  // A part of the terminal below its text: the background colour it was given, in every pixel.
  Json shot = zivra({{"op", "screenshot"},
                     {"settle_ms", 0},
                     {"capture",
                      {{"format", "png"},
                       {"region", {{"x", c.x + 40}, {"y", c.y + c.height - 60}, {"width", 80}, {"height", 40}}}}}});
  ASSERT_TRUE(shot.contains("screenshot")) << shot.dump().substr(0, 300);
  if (std::optional<Decoded> picture = decodeShot(shot["screenshot"])) {
    for (int y = 0; y < picture->height; y += 13) {
      for (int x = 0; x < picture->width; x += 13) ASSERT_EQ(picture->rgb(x, y), 0x208040u) << x << "," << y;
    }
  }
}

// GTK on Wayland tells element extents inside its window: the answer has them where they are on
// the screen, through the window's place (a floating window away from the layout's origin).
TEST_F(WlrootsZivraTest, ElementsHaveGlobalBounds) {
  SessionBus bus(desktop().clientEnv());
  ASSERT_TRUE(bus.running());
  const Env& env = bus.env();
  Process mousepad = desktop().launch({"mousepad", "--disable-server"}, env);
  std::optional<SwayView> view = viewOf(mousepad.pid());
  ASSERT_TRUE(view);
  std::optional<platform::wlroots::SwayIpc> ipc = desktop().ipc();
  ASSERT_TRUE(ipc);
  ASSERT_TRUE(ipc->command("[pid=" + std::to_string(mousepad.pid()) +
                           "] floating enable, resize set 700 500, move absolute position 410 230"));
  view = desktop().waitForView(mousepad.pid(), [](const SwayView& v) { return v.content.x >= 400 && v.content.width == 700; });
  ASSERT_TRUE(view) << "the window did not move";
  const Rect window = view->content;

  // The editor's text area, once the toolkit has published it, preferably laid out at the
  // window's new size. Mousepad may keep the tiled window's layout for a long while under load
  // (seen for 20 s under the sanitizer), so what is checked is where the area starts: inside the
  // window, below its menu bar, which holds only if the window's position was added.
  Json text;
  Json answer;
  waitUntil(
      [&] {
        answer = zivra({{"op", "elements"}, {"window_id", view->id}, {"role", "text"}}, env);
        text = Json();
        for (const Json& e : answer.value("elements", Json::array())) {
          if (e["role"] == "text" && e["bounds"].is_object()) text = e;
        }
        return text.is_object() && text["bounds"]["width"].get<double>() <= window.width;
      },
      seconds(20));
  ASSERT_TRUE(text.is_object()) << "no text element: " << answer.dump().substr(0, 1500);
  const Json& b = text["bounds"];
  EXPECT_GE(b["x"].get<double>(), window.x);
  EXPECT_LT(b["x"].get<double>(), window.x + window.width);
  EXPECT_GE(b["y"].get<double>(), window.y + 20) << "below the menu bar";
  EXPECT_LT(b["y"].get<double>(), window.y + window.height);
  EXPECT_GT(b["width"].get<double>(), window.width / 2);

  // The element at a point of it inside the window is itself.
  const double x = b["x"].get<double>() + std::min(b["width"].get<double>(), window.x + window.width - b["x"].get<double>()) / 2;
  const double y = b["y"].get<double>() + std::min(b["height"].get<double>(), window.y + window.height - b["y"].get<double>()) / 2;
  Json at = zivra({{"op", "element_at"}, {"x", x}, {"y", y}}, env);
  ASSERT_EQ(at["ok"], true) << at.dump().substr(0, 400);
  ASSERT_FALSE(at["elements"].empty());
  EXPECT_EQ(at["elements"].back()["ref"], text["ref"]) << at.dump().substr(0, 600);
}

// The pointer is not in pictures: not in the run that moved it, nor in a later one.
TEST_F(WlrootsZivraTest, ThePointerIsNotInThePicture) {
  WaylandFixture w = desktop().startFixture({.position = std::pair{400, 300}, .size = {300, 200}});
  ASSERT_TRUE(w.ready());
  const Json region{{"x", 470}, {"y", 370}, {"width", 60}, {"height", 60}};
  auto whiteEverywhere = [](const Json& answer) {
    std::optional<Decoded> shot = decodeShot(answer["screenshot"]);
    if (!shot) return false;
    for (int y = 0; y < shot->height; ++y) {
      for (int x = 0; x < shot->width; ++x) {
        if (shot->rgb(x, y) != 0xffffffu) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << shot->rgb(x, y);
          return false;
        }
      }
    }
    return true;
  };
  Json moved = zivra({{"op", "move"}, {"x", 500}, {"y", 400}, {"settle_ms", 50}, {"capture", {{"format", "png"}, {"region", region}}}});
  EXPECT_TRUE(whiteEverywhere(moved)) << "in the run that moved it";
  Json later = zivra({{"op", "screenshot"}, {"settle_ms", 50}, {"capture", {{"format", "png"}, {"region", region}}}});
  EXPECT_TRUE(whiteEverywhere(later)) << "in a later run";
}

// zivra-mcp, unchanged, on the Wayland desktop through the official MCP client: a click in the
// pixels of a scaled picture lands on its global point, typing arrives, and the pointer it
// reports says it is the one zivra set.
TEST_F(WlrootsZivraTest, McpServerDrivesTheCompositor) {
  WaylandFixture w = desktop().startFixture({.position = std::pair{600, 300}, .size = {400, 300}, .color = 0x3050c0});
  ASSERT_TRUE(w.ready());
  const Json calls = Json::array({
      Json{{"name", "screenshot"}, {"arguments", Json::object()}},
      // 1920x1080 shown at 1280x720: 1.5 global pixels a picture pixel.
      Json{{"name", "click"}, {"arguments", {{"x", 500}, {"y", 260}}}},
      Json{{"name", "type"}, {"arguments", {{"text", "hé mcp"}}}},
  });
  Env env{{"ZIVRA_MCP", std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp"}};
  RunResult run = desktop().run(
      {"node", ZIVRA_MCP_CLIENT, Json{{"args", {"--settle-ms", "50"}}, {"calls", calls}}.dump()}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  Json out = Json::parse(run.out, nullptr, false);
  ASSERT_TRUE(out.contains("results")) << run.out;
  ASSERT_EQ(out["results"].size(), 3u);
  for (const Json& r : out["results"]) EXPECT_FALSE(r["isError"].get<bool>()) << r.dump().substr(0, 300);

  const Json& picture = out["results"][0]["images"][0];
  std::optional<std::vector<uint8_t>> bytes = fromBase64(picture["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  std::optional<Decoded> shot = picture["mimeType"] == "image/png" ? decodePng(*bytes) : decodeJpeg(*bytes);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1280);
  EXPECT_LT(channelDistance(shot->rgb(500, 260), 0x3050c0), 24) << "the window is where the picture shows it";

  ASSERT_TRUE(w.waitForEvent("button_press"));
  const Json press = w.log().eventsNamed("button_press")[0];
  EXPECT_EQ(std::floor(press["x"].get<double>()), 750 - 600);
  EXPECT_EQ(std::floor(press["y"].get<double>()), 390 - 300);
  Json clicked = Json::parse(out["results"][1]["texts"][0].get<std::string>());
  EXPECT_EQ(clicked["cursor"], (Json{{"x", 500}, {"y", 260}, {"source", "last_set"}}));
  w.log().waitForEvents([&](const std::vector<Json>&) { return w.log().eventsNamed("key_press").size() >= 6; });
  std::string typed;
  for (const Json& e : w.log().eventsNamed("key_press")) typed += e.value("text", "");
  EXPECT_EQ(typed, "hé mcp");
}

// What Wayland does not allow is said: a picture without a window is refused, the pointer is the
// one zivra set.
TEST_F(WlrootsZivraTest, WhatCannotBeDoneIsSaid) {
  WaylandFixture w = desktop().startFixture({.position = std::pair{500, 400}});
  ASSERT_TRUE(w.ready());
  Json refused = zivra({{"op", "screenshot"}, {"settle_ms", 0}, {"capture", {{"exclude_window_ids", {w.view().id}}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "exclusion_unsupported");
  EXPECT_TRUE(refused.contains("display")) << "the refusal carries the snapshot";
  // Nothing to leave out: the picture is taken.
  Json taken =
      zivra({{"op", "screenshot"}, {"settle_ms", 0}, {"capture", {{"exclude_apps", {"no.such.application"}}}}});
  EXPECT_EQ(taken["ok"], true) << taken.dump().substr(0, 300);

  zivra({{"op", "move"}, {"x", 640}, {"y", 480}});
  Json probe = zivra({{"op", "probe"}});
  EXPECT_EQ(probe["cursor"], (Json{{"x", 640.0}, {"y", 480.0}, {"source", "last_set"}}));
  EXPECT_TRUE(probe["secure_input"].is_null());
  // Each compositor has its own record: one started afresh has none.
  WaylandDesktop other;
  ASSERT_TRUE(other.start());
  RunResult fresh = other.run({zivraPath(), R"({"op":"probe"})"});
  ASSERT_TRUE(wellFormedResponse(fresh));
  EXPECT_EQ(parseResponse(fresh)["cursor"], (Json{{"x", 0.0}, {"y", 0.0}, {"source", "unknown"}}));
}

}  // namespace
}  // namespace zivra::testing
