// What every platform does alike, end to end: the built helper against the X11 test desktop
// (Xvfb, openbox, the X fixture window) and against the Wayland one (headless sway, the GTK 3
// fixture window), the same test for both. What one platform does alone is tested in its own
// suites.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/capture/shot_check.h"
#include "tests/desktop/temp_dir.h"
#include "tests/platforms/platform_desktop.h"

namespace zivra::testing {
namespace {

// Bits of the `state` field in logged events, at the positions X11 and GTK 3 share. Tests cut
// `state` down to the bits they ask about before comparing, so another bit that happens to be set
// does not fail them.
constexpr uint32_t kShiftMask = 1;
constexpr uint32_t kControlMask = 4;
constexpr uint32_t kAltMask = 8;
constexpr uint32_t kButton1Mask = 1 << 8;

// The parameter is a platform name from kPlatforms, so each TEST_P below runs once per platform.
// The desktop is shared by the whole test binary, while windows belong to the single test that
// starts them.
class SharedTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a desktop
    // that is not there.
    ASSERT_TRUE(desktop().ensureRunning()) << GetParam() << " desktop did not start\n" << desktop().startLog();
  }
  PlatformDesktop& desktop() { return platformDesktop(GetParam()); }

  std::unique_ptr<TestWindow> window(const WindowSpec& spec = {}) {
    std::unique_ptr<TestWindow> w = desktop().startWindow(spec);
    // EXPECT rather than ASSERT, because the fatal macros only compile in functions returning
    // void. The caller gets the window even when it is not ready, with the failure already
    // recorded.
    EXPECT_TRUE(w->ready()) << "the fixture window did not show";
    return w;
  }

  // Runs the request and records a failure unless it answered "ok": true.
  Json ok(const std::string& request) {
    Json answer = desktop().runZivraJson(request);
    // An answer without "ok" counts as false. The dump is cut to 400 characters because an answer
    // can carry a whole encoded picture.
    EXPECT_EQ(answer.value("ok", false), true) << request << " -> " << answer.dump().substr(0, 400);
    return answer;
  }
};

// Gives two JSON members without braces or a trailing comma, so callers supply both: point("x",
// 150, "y", 90) becomes "x":150,"y":90.
std::string point(const char* xName, int x, const char* yName, int y) {
  return "\"" + std::string(xName) + "\":" + std::to_string(x) + ",\"" + yName + "\":" + std::to_string(y);
}

// The pixel a coordinate lies in: X reports whole pixels, Wayland the point inside the pixel
// (zivra aims at its middle).
int pixelOf(const Json& coordinate) { return static_cast<int>(std::floor(coordinate.get<double>())); }

// The text of every key press, in order.
std::string typedText(EventLogReader& log) {
  std::string text;
  // A press without "text" adds nothing. The pieces are joined as UTF-8 bytes, so the size of the
  // result is a byte count.
  for (const Json& e : log.eventsNamed("key_press")) text += e.value("text", "");
  return text;
}

TEST_P(SharedTest, DisplaysPermissionsAndThePointer) {
  Json displays = ok(R"({"op":"displays"})");
  ASSERT_EQ(displays["displays"].size(), 1u) << displays.dump();
  const Json& display = displays["displays"][0];
  EXPECT_EQ(display["width"], desktop().width());
  EXPECT_EQ(display["height"], desktop().height());
  // At scale 1 a pixel is one coordinate unit, which lets the other tests use global coordinates
  // as picture positions.
  EXPECT_EQ(display["pixel_width"], desktop().width());
  EXPECT_EQ(display["scale"], 1.0);

  Json probe = ok(R"({"op":"probe"})");
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(probe["permissions"], (Json{{"screen", true}, {"accessibility", true}}));

  // X11 tells where the pointer is; Wayland tells no client, and the answer says the point is
  // the last one zivra set.
  Json moved = ok(R"({"op":"move","x":321,"y":123})");
  // A request of its own, after the one that moved the pointer: on wlroots the point has to be
  // remembered from that earlier run.
  Json after = ok(R"({"op":"cursor_position","settle_ms":0})");
  EXPECT_EQ(after["cursor"]["x"], 321.0);
  EXPECT_EQ(after["cursor"]["y"], 123.0);
  if (GetParam() == "x11") {
    // Exactly x and y: an answer that really read the pointer carries no "source" member.
    EXPECT_EQ(after["cursor"].size(), 2u) << after["cursor"].dump();
    EXPECT_EQ(after["secure_input"], false);
  } else {
    EXPECT_EQ(after["cursor"]["source"], "last_set");
    EXPECT_TRUE(after["secure_input"].is_null());
  }
}

TEST_P(SharedTest, ScreenshotsShowWhatIsThere) {
  constexpr uint32_t kColor = 0x30A050;
  std::unique_ptr<TestWindow> w = window({.x = 400, .y = 300, .width = 300, .height = 200, .color = kColor});
  // Expectations are built from where the content really is, not from the spec, so they hold even
  // if the window was placed elsewhere.
  const PixelRect c = w->content();

  // A region inside the window: every pixel is the window's.
  Json region = ok(R"({"op":"screenshot","settle_ms":0,"capture":{"format":"png","region":{)" +
                   point("x", c.x + 20, "y", c.y + 30) + R"(,"width":100,"height":60}}})");
  ASSERT_TRUE(region.contains("screenshot"));
  EXPECT_EQ(region["screenshot"]["width"], 100);
  EXPECT_EQ(region["screenshot"]["height"], 60);
  if (std::optional<Decoded> shot = decodeShot(region["screenshot"])) {
    // The region covers content columns 20 to 119 and rows 30 to 89, well within 300x200, so even
    // its four corner pixels must have the window's colour. PNG is lossless, which allows an exact
    // comparison.
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 59}, {99, 59}, {50, 30}}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(shot->rgb(x, y), kColor);
    }
  }

  // The whole display at full size: the window where it is, something else beside it.
  Json whole = ok(R"({"op":"screenshot","settle_ms":0,"capture":{"format":"png","max_long_side":)" +
                  std::to_string(desktop().width()) + "}}");
  ASSERT_TRUE(whole.contains("screenshot"));
  if (std::optional<Decoded> shot = decodeShot(whole["screenshot"])) {
    // With the picture as wide as the display nothing was scaled, and a pixel's index is its
    // global coordinate. The four probes below depend on that, hence the fatal check.
    ASSERT_EQ(shot->width, desktop().width());
    EXPECT_EQ(shot->rgb(c.x + 5, c.y + 5), kColor);
    EXPECT_EQ(shot->rgb(c.x + c.width - 5, c.y + c.height - 5), kColor);
    // Probes 5 pixels outside opposite corners. With content at (400, 300) they are (395, 295) and
    // (705, 505), and they rule out a picture that is the window's colour all over.
    EXPECT_NE(shot->rgb(c.x - 5, c.y - 5), kColor);
    EXPECT_NE(shot->rgb(c.x + c.width + 5, c.y + c.height + 5), kColor);
  }
}

TEST_P(SharedTest, ClicksLandOnTheirPixelWithEachButton) {
  std::unique_ptr<TestWindow> w = window({.x = 200, .y = 150});
  const PixelRect c = w->content();
  struct Case {
    std::string request;
    int button;
  };
  // Numbers are X11's: 4 to 7 stand for the wheel there, so back and forward are 8 and 9.
  const Case cases[] = {
      {R"("op":"click")", 1},
      {R"("op":"click","button":"middle")", 2},
      {R"("op":"right_click")", 3},
      {R"("op":"click","button":"back")", 8},
      {R"("op":"click","button":"forward")", 9},
  };
  // Moves every case to a new point, (37, 23), (48, 45) and so on up to (81, 111), so a click that
  // lands where the one before it did is noticed. All of them lie within the default 320x240
  // content.
  int offset = 0;
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.request);
    w->log().clear();
    const int x = 37 + offset;
    const int y = 23 + 2 * offset;
    offset += 11;
    ok("{" + c2.request + ",\"settle_ms\":0," + point("x", c.x + x, "y", c.y + y) + "}");
    // The release comes after the press, so once it is logged the list of presses is complete and
    // can be counted.
    ASSERT_TRUE(w->log().waitForEvent("button_release"));
    std::vector<Json> presses = w->log().eventsNamed("button_press");
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0]["button"], c2.button);
    EXPECT_EQ(pixelOf(presses[0]["x"]), x);
    EXPECT_EQ(pixelOf(presses[0]["y"]), y);
  }
}

TEST_P(SharedTest, DragsPressMoveWithTheButtonAndRelease) {
  std::unique_ptr<TestWindow> w = window({.x = 200, .y = 150, .width = 400, .height = 300});
  const PixelRect c = w->content();
  w->log().clear();
  ok(R"({"op":"drag","settle_ms":0,)" + point("x", c.x + 20, "y", c.y + 30) + "," +
     point("to_x", c.x + 300, "to_y", c.y + 250) + "}");
  ASSERT_TRUE(w->log().waitForEvent("button_release"));
  std::vector<Json> presses = w->log().eventsNamed("button_press");
  std::vector<Json> releases = w->log().eventsNamed("button_release");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(pixelOf(presses[0]["x"]), 20);
  EXPECT_EQ(pixelOf(presses[0]["y"]), 30);
  EXPECT_EQ(pixelOf(releases[0]["x"]), 300);
  EXPECT_EQ(pixelOf(releases[0]["y"]), 250);
  // Counts only motion with button 1 down, which leaves out the pointer's way to the starting
  // point. The path of 280 right and 220 down has to arrive as at least 8 such events, not as one
  // jump.
  int heldMotions = 0;
  for (const Json& m : w->log().eventsNamed("motion")) {
    if ((m.value("state", 0u) & kButton1Mask) != 0) ++heldMotions;
  }
  EXPECT_GE(heldMotions, 8) << "the drag's motion did not carry the held button";
}

TEST_P(SharedTest, ScrollSendsOneStepPerClickEachWay) {
  std::unique_ptr<TestWindow> w = window({.x = 200, .y = 150});
  const PixelRect c = w->content();
  struct Case {
    std::string amounts;
    std::pair<int, int> steps;  // right, down
  };
  // The signs turn around between the columns: a negative dy scrolls down and a negative dx
  // scrolls right, while `steps` counts right and down as positive. So "dy":-3 is expected as {0,
  // 3}.
  const Case cases[] = {{R"("dy":-3)", {0, 3}}, {R"("dy":2)", {0, -2}}, {R"("dx":-2)", {2, 0}}, {R"("dx":1)", {-1, 0}}};
  for (const Case& s : cases) {
    SCOPED_TRACE(s.amounts);
    w->log().clear();
    ok(R"({"op":"scroll","settle_ms":0,)" + point("x", c.x + 50, "y", c.y + 50) + "," + s.amounts + "}");
    const int want = std::abs(s.steps.first) + std::abs(s.steps.second);
    // The result of the wait is not checked: on a timeout the comparison below fails and prints
    // the log. The log is read through wheelSteps because the platforms report the wheel
    // differently. Reaching more than `want` also ends the wait, and the exact comparison then
    // fails.
    w->log().waitForEvents(
        [&](const std::vector<Json>&) {
          auto [right, down] = desktop().wheelSteps(*w);
          return std::abs(right) + std::abs(down) >= want;
        },
        std::chrono::seconds(3));
    EXPECT_EQ(desktop().wheelSteps(*w), s.steps) << Json(w->log().events()).dump();
  }
}

TEST_P(SharedTest, ModifiersAreHeldAroundTheClick) {
  std::unique_ptr<TestWindow> w = window({.x = 200, .y = 150});
  const PixelRect c = w->content();
  const std::pair<std::string, uint32_t> cases[] = {
      {"shift", kShiftMask}, {"ctrl", kControlMask}, {"alt", kAltMask}, {"ctrl+shift", kControlMask | kShiftMask}};
  for (const auto& [names, mask] : cases) {
    SCOPED_TRACE(names);
    w->log().clear();
    ok(R"({"op":"click","settle_ms":0,"modifiers":")" + names + "\"," + point("x", c.x + 40, "y", c.y + 40) + "}");
    ASSERT_TRUE(w->log().waitForEvent("button_release"));
    std::vector<Json> presses = w->log().eventsNamed("button_press");
    ASSERT_EQ(presses.size(), 1u);
    // Equality over all three modifier bits, not a test for one: ctrl+shift must give 4 | 1 = 5,
    // and shift alone must not bring ctrl along.
    EXPECT_EQ(presses[0].value("state", 0u) & (kShiftMask | kControlMask | kAltMask), mask);
  }
  // Nothing stays held: a plain click after them carries no modifier.
  w->log().clear();
  ok(R"({"op":"click","settle_ms":0,)" + point("x", c.x + 40, "y", c.y + 40) + "}");
  ASSERT_TRUE(w->log().waitForEvent("button_release"));
  EXPECT_EQ(w->log().eventsNamed("button_press").at(0).value("state", 0u) & (kShiftMask | kControlMask | kAltMask), 0u);
}

TEST_P(SharedTest, TypingIsExactAndKeysArriveAsNamed) {
  std::unique_ptr<TestWindow> w = window({.x = 200, .y = 150});
  const PixelRect c = w->content();
  // The keyboard goes to the window under a click.
  ok(R"({"op":"click","settle_ms":0,)" + point("x", c.x + 40, "y", c.y + 40) + "}");
  for (const std::string text : {"Grüße, 世界! 👋🏽 ~`ÆØ", "plain ASCII: {[<>]} @#$%^&*()_+|", "éèê ñ ß Ω ∑ →"}) {
    SCOPED_TRACE(text);
    w->log().clear();
    Json request{{"op", "type"}, {"text", text}, {"settle_ms", 0}};
    ok(request.dump());
    // Both sizes are in bytes, so a character such as Ω counts as two. The wait ends once enough
    // has arrived, and the comparison after it decides whether the text is right.
    w->log().waitForEvents([&](const std::vector<Json>&) { return typedText(w->log()).size() >= text.size(); },
                           std::chrono::seconds(5));
    EXPECT_EQ(typedText(w->log()), text);
  }

  // Key symbols by number: toolkits name some differently (Prior is GTK's Page_Up).
  struct Case {
    std::string request;
    uint32_t keysym;
    uint32_t mask;
  };
  // Letter keysyms equal their character codes, and shift changes the letter: ctrl+a is expected
  // as 0x61, "a", but ctrl+shift+n as 0x4e, capital "N".
  const Case cases[] = {
      {R"("op":"key","keys":"ctrl+a")", 0x61, kControlMask},
      {R"("op":"key","keys":"ctrl+shift+n")", 0x4e, kControlMask | kShiftMask},
      {R"("op":"press","keys":"alt+Prior")", 0xff55, kAltMask},
      {R"("op":"press","keys":"Return")", 0xff0d, 0},
      {R"("op":"press","keys":"F5")", 0xffc2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    w->log().clear();
    ok("{" + k.request + ",\"settle_ms\":0}");
    // Waits for the release of the key itself, since its press is then already in the log.
    // Modifier keys may log events of their own, so just any release would not do.
    w->log().waitForEvents(
        [&](const std::vector<Json>&) {
          for (const Json& e : w->log().eventsNamed("key_release")) {
            if (e.value("keysym", 0u) == k.keysym) return true;
          }
          return false;
        },
        std::chrono::seconds(3));
    bool found = false;
    for (const Json& e : w->log().eventsNamed("key_press")) {
      // Presses of other keys, such as the ctrl of ctrl+a, are passed over. Without `found`, a log
      // lacking the wanted key would pass unnoticed.
      if (e.value("keysym", 0u) != k.keysym) continue;
      found = true;
      EXPECT_EQ(e.value("state", 0u) & (kShiftMask | kControlMask | kAltMask), k.mask);
    }
    EXPECT_TRUE(found) << "no press of " << k.keysym << ": " << Json(w->log().events()).dump();
  }
}

TEST_P(SharedTest, WindowsAreListedAndActivated) {
  std::unique_ptr<TestWindow> first = window({.x = 100, .y = 100, .title = "zivra-first"});
  std::unique_ptr<TestWindow> second = window({.x = 600, .y = 300, .title = "zivra-second"});
  Json listed = ok(R"({"op":"windows","all":true})");
  // Returns a pointer into `list`, which must outlive it, or null when no entry has the id.
  auto find = [](const Json& list, int64_t id) -> const Json* {
    for (const Json& w : list["windows"]) {
      if (w.value("id", int64_t{-1}) == id) return &w;
    }
    return nullptr;
  };
  for (TestWindow* w : {first.get(), second.get()}) {
    const Json* entry = find(listed, w->id());
    ASSERT_NE(entry, nullptr) << listed.dump();
    EXPECT_EQ((*entry)["pid"], w->pid());
    const PixelRect c = w->content();
    const Json& b = (*entry)["bounds"];
    // The listed bounds may include a frame around the content, so they only have to enclose it.
    // For content at (600, 300) sized 320x240, the left edge is at most 600 and the right edge at
    // least 920.
    EXPECT_LE(b["x"].get<double>(), c.x);
    EXPECT_LE(b["y"].get<double>(), c.y);
    EXPECT_GE(b["x"].get<double>() + b["width"].get<double>(), c.x + c.width);
    EXPECT_GE(b["y"].get<double>() + b["height"].get<double>(), c.y + c.height);
  }
  EXPECT_EQ((*find(listed, second->id()))["title"], "zivra-second");

  Json activated = ok(R"({"op":"activate","settle_ms":0,"pid":)" + std::to_string(first->pid()) + "}");
  EXPECT_EQ(activated["activated"], true);
  // The keyboard goes to the activated window.
  first->log().clear();
  second->log().clear();
  ok(R"({"op":"type","text":"k","settle_ms":0})");
  EXPECT_TRUE(first->log().waitForEvent("key_press"));
  // Checked after the first window has its key: asked earlier, an empty log could just mean that
  // the key was still on its way.
  EXPECT_TRUE(second->log().eventsNamed("key_press").empty());
  Json after = ok(R"({"op":"windows","all":true})");
  ASSERT_NE(find(after, first->id()), nullptr);
  EXPECT_EQ((*find(after, first->id()))["focused"], true);
  EXPECT_EQ((*find(after, second->id()))["focused"], false);
  EXPECT_EQ(after["windows"][0]["id"], first->id()) << "the activated window is not listed first";
}

TEST_P(SharedTest, OpenAppLaunchesTheEntryAndBringsItToTheFront) {
  TempDir home;
  const std::string entries = home.path() + "/applications";
  ASSERT_EQ(mkdir(entries.c_str(), 0700), 0);
  const std::string log = home.path() + "/opened.log";
  // The helper starts the program from the entry, so the command line names the platform's own
  // fixture. Its X11 class or Wayland app id equals the entry's file name without ".desktop",
  // which is the id expected as "bundle_id".
  const std::string exec = GetParam() == "x11"
                               ? std::string(ZIVRA_FIXTURE_PATH) + " --title opened --class zivra-opened,zivra-opened --log " + log
                               : std::string(ZIVRA_FIXTURE_GTK_PATH) + " --title opened --app-id zivra-opened --log " + log;
  // The temporary stream is destroyed at the end of this statement, so the entry is flushed and
  // closed before the helper looks for it.
  std::ofstream(entries + "/zivra-opened.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zivra Opened\nExec=" << exec << "\n";
  // Both variables point at the temporary folder, so the applications installed on the machine are
  // not searched along with the test's entry.
  const Env env{{"XDG_DATA_HOME", home.path()}, {"XDG_DATA_DIRS", home.path()}};
  Json opened = desktop().runZivraJson(R"({"op":"open_app","app":"zivra-opened","settle_ms":0})", env);
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["frontmost"]["bundle_id"], "zivra-opened") << opened.dump();
  EXPECT_EQ(opened["frontmost"]["window_title"], "opened");
  // Looks the application up by its Name, where the request above used its id. Both must lead to
  // the same entry.
  Json resolved = desktop().runZivraJson(R"({"op":"resolve_app","app":"Zivra Opened"})", env);
  EXPECT_EQ(resolved["app"]["bundle_id"], "zivra-opened") << resolved.dump();
  // The program is a child of that run, not of this test: it is stopped by the pid it showed.
  if (opened["frontmost"].contains("pid")) kill(opened["frontmost"]["pid"].get<pid_t>(), SIGTERM);
}

TEST_P(SharedTest, SettleAutoWaitsForTheDrawingAClickCauses) {
  std::unique_ptr<TestWindow> w = window({.x = 300, .y = 200, .color = 0xffffff, .repaintAfterMs = 80});
  const PixelRect c = w->content();
  // No "settle_ms":0 here, unlike in the other tests, because the waiting itself is under test.
  // The captured region starts 20 pixels right of and below the click.
  Json answer = ok(R"({"op":"click","settle":"auto",)" + point("x", c.x + 30, "y", c.y + 30) +
                   R"(,"capture":{"format":"png","region":{)" + point("x", c.x + 50, "y", c.y + 50) +
                   R"(,"width":20,"height":20}}})");
  ASSERT_TRUE(answer.contains("settled")) << answer.dump().substr(0, 300);
  EXPECT_NE(answer["settled"]["by"], "limit") << answer["settled"].dump();
  if (std::optional<Decoded> shot = decodeShot(answer["screenshot"])) {
    // Pixel (10, 10) of the region is content point (60, 60). It is white until the repaint 80 ms
    // after the release, so the first reaction colour proves that the capture came later.
    EXPECT_EQ(shot->rgb(10, 10), 0xD02020u) << "the picture was taken before the reaction was drawn";
  }
}

// The platform name becomes the end of each test's name, so a name added to kPlatforms must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Platforms, SharedTest, ::testing::ValuesIn(kPlatforms),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zivra::testing
