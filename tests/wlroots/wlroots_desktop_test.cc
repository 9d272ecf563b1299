// The wlroots layer's building blocks against headless sway, fixture windows of our own that
// record what they receive, and real applications.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "input/key_tables.h"
#include "input/keyboard.h"
#include "platform/keysyms.h"
#include "platform/wlroots/outputs.h"
#include "platform/wlroots/screen_copy.h"
#include "platform/wlroots/screen_damage.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/toplevels.h"
#include "platform/wlroots/virtual_input.h"
#include "platform/wlroots/wayland_connection.h"
#include "platform/wlroots/window_join.h"
#include "tests/desktop/session_bus.h"
#include "tests/desktop/wayland_desktop.h"
#include "tests/desktop/x_client.h"

namespace zivra::platform::wlroots {
namespace {

using testing::Json;
using testing::WaylandDesktop;
using testing::WaylandFixture;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kGreen = 0x20c040;
constexpr uint32_t kBackground = 0x336699;

// The pixel at (x, y) of a copy, as 0xRRGGBB.
struct Picture {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

std::optional<Picture> copy(WaylandConnection& connection, uint32_t outputId,
                            const std::optional<Rect>& within = std::nullopt) {
  std::unique_ptr<ScreenCopy> reader = ScreenCopy::open(connection, outputId, within);
  if (!reader) return std::nullopt;
  Picture picture{reader->width(), reader->height(), {}};
  const bool read = reader->read([&](const PixelRows& band) {
    for (int64_t row = 0; row < band.rows; ++row) {
      const uint8_t* p = band.data + static_cast<size_t>(row) * band.stride;
      for (int64_t x = 0; x < band.width; ++x, p += 4) {
        picture.pixels.push_back(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
      }
    }
  });
  if (!read) return std::nullopt;
  return picture;
}

// The text the fixture's key presses committed, in order.
std::string typedText(WaylandFixture& fixture) {
  std::string text;
  for (const Json& press : fixture.log().eventsNamed("key_press")) text += press.value("text", "");
  return text;
}

class WlrootsDesktopTest : public testing::WaylandDesktopTest {
 protected:
  // Waits until the background shows in the top right corner: sway draws it through a client of
  // its own (swaybg), which may still be starting.
  bool backgroundShown(WaylandConnection& connection) {
    return testing::waitUntil([&] {
      std::optional<Picture> corner = copy(connection, connection.outputs()[0].id, Rect{1900, 0, 20, 20});
      return corner && corner->at(0, 0) == kBackground;
    });
  }
  std::unique_ptr<WaylandConnection> connect() {
    return WaylandConnection::open(desktop().socketPath());
  }
  WaylandFixture fixture(int x, int y, int width, int height, uint32_t color = 0xffffff,
                         const std::string& title = "zivra-fixture") {
    WaylandFixture f = desktop().startFixture(
        {.title = title, .position = std::pair{x, y}, .size = {width, height}, .color = color});
    EXPECT_TRUE(f.ready()) << desktop().startLog();
    return f;
  }
  // Clicks into the fixture so that it has the keyboard focus.
  void focus(WaylandConnection& connection, WaylandFixture& f) {
    VirtualInput input(connection);
    const Rect& content = f.view().content;
    input.post(MouseEvent{MouseAction::kLeftDown, {content.x + 5, content.y + 5}});
    input.post(MouseEvent{MouseAction::kLeftUp, {content.x + 5, content.y + 5}});
    ASSERT_TRUE(input.finish());
    ASSERT_TRUE(f.waitForEvent("button_release"));
  }
};

TEST_F(WlrootsDesktopTest, OutputIsDescribedWithItsLayoutGeometry) {
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_EQ(connection->outputs().size(), 1u);
  const OutputInfo& output = connection->outputs()[0];
  EXPECT_EQ(output.name, "HEADLESS-1");
  EXPECT_EQ(output.logical, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(output.pixelWidth, 1920);
  EXPECT_EQ(output.scale, 1);
  MonitorList monitors = monitorsFrom(connection->outputs());
  ASSERT_EQ(monitors.monitors.size(), 1u);
  EXPECT_EQ(monitors.mainId, output.id);
  // The seat has no devices until the input layer makes some.
  EXPECT_EQ(connection->seatCapabilities(), 0u);
}

// A second output to the right at scale 2: its layout size is half its mode, and a copy of it
// has its pixels, not its layout units.
TEST(WlrootsOutputsTest, ScaledOutputIsHalfItsModeInTheLayout) {
  WaylandDesktop desktop;
  ASSERT_TRUE(desktop.start({.outputs = {{1920, 1080, 0, 0, 1}, {2560, 1440, 1920, 0, 2}}}))
      << desktop.startLog();
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(desktop.socketPath());
  ASSERT_TRUE(connection);
  ASSERT_EQ(connection->outputs().size(), 2u);
  const OutputInfo& scaled = connection->outputs()[1];
  EXPECT_EQ(scaled.logical, (Rect{1920, 0, 1280, 720}));
  EXPECT_EQ(scaled.scale, 2);
  EXPECT_DOUBLE_EQ(pixelsPerUnit(scaled), 2);
  EXPECT_EQ(layoutBounds(connection->outputs()), (Rect{0, 0, 3200, 1080}));
  std::optional<Picture> region = copy(*connection, scaled.id, Rect{2000, 100, 50, 20});
  ASSERT_TRUE(region);
  EXPECT_EQ(region->width, 100);
  EXPECT_EQ(region->height, 40);
}

TEST_F(WlrootsDesktopTest, RegionCopyHoldsExactlyTheRegion) {
  WaylandFixture green = fixture(200, 150, 400, 300, kGreen);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  const uint32_t output = connection->outputs()[0].id;
  std::optional<Picture> region = copy(*connection, output, Rect{200, 150, 400, 300});
  ASSERT_TRUE(region);
  ASSERT_EQ(region->width, 400);
  ASSERT_EQ(region->height, 300);
  std::set<uint32_t> colours(region->pixels.begin(), region->pixels.end());
  EXPECT_EQ(colours, std::set<uint32_t>{kGreen});

  // A region one unit larger on every side shows the fixture's edge inside a frame of background
  // (the pointer is nowhere near).
  std::optional<Picture> framed = copy(*connection, output, Rect{199, 149, 402, 302});
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->at(1, 1), kGreen);
  EXPECT_EQ(framed->at(400, 300), kGreen);
  EXPECT_NE(framed->at(0, 0), kGreen);
  EXPECT_NE(framed->at(401, 301), kGreen);
}

TEST_F(WlrootsDesktopTest, RegionIsClippedToTheOutputAndWidenedToWholeUnits) {
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  const uint32_t output = connection->outputs()[0].id;
  struct Case {
    Rect within;
    std::optional<Rect> area;
  } cases[] = {
      {{-50.5, 100.2, 300, 100}, Rect{0, 100, 250, 101}},
      {{1900, 1070, 100, 100}, Rect{1900, 1070, 20, 10}},
      {{2000, 0, 10, 10}, std::nullopt},  // off the output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.within.x << "," << c.within.y);
    std::unique_ptr<ScreenCopy> reader = ScreenCopy::open(*connection, output, c.within);
    ASSERT_EQ(reader != nullptr, c.area.has_value());
    if (!reader) continue;
    EXPECT_EQ(reader->area(), *c.area);
    EXPECT_EQ(reader->width(), c.area->width);
    EXPECT_EQ(reader->height(), c.area->height);
  }
}

TEST_F(WlrootsDesktopTest, WholeOutputCopyShowsWindowAndBackground) {
  WaylandFixture green = fixture(600, 400, 200, 100, kGreen);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(backgroundShown(*connection));
  std::optional<Picture> whole = copy(*connection, connection->outputs()[0].id);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->at(1900, 5), kBackground);
  EXPECT_EQ(whole->width, 1920);
  EXPECT_EQ(whole->height, 1080);
  EXPECT_EQ(whole->at(700, 450), kGreen);
}

TEST_F(WlrootsDesktopTest, ClicksLandOnTheirPointWithTheirButton) {
  WaylandFixture target = fixture(300, 200, 400, 300);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  VirtualInput input(*connection);
  struct Case {
    MouseAction down, up;
    int button;
  } cases[] = {{MouseAction::kLeftDown, MouseAction::kLeftUp, 1},
               {MouseAction::kRightDown, MouseAction::kRightUp, 3},
               {MouseAction::kMiddleDown, MouseAction::kMiddleUp, 2},
               {MouseAction::kBackDown, MouseAction::kBackUp, 8}};
  // A fractional point lands in the middle of its unit: (337.6, 221.2) is (37.5, 21.5) inside.
  const Point at{337.6, 221.2};
  for (const Case& c : cases) {
    input.post(MouseEvent{c.down, at});
    ASSERT_TRUE(input.pause(std::chrono::milliseconds(10)));
    input.post(MouseEvent{c.up, at});
  }
  EXPECT_EQ(input.lastPointer(), at);
  ASSERT_TRUE(input.finish());
  ASSERT_TRUE(target.waitForEvent("button_release", std::size(cases)));
  std::vector<Json> presses = target.log().eventsNamed("button_press");
  ASSERT_EQ(presses.size(), std::size(cases));
  for (size_t i = 0; i < presses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(presses[i]["button"], cases[i].button);
    EXPECT_DOUBLE_EQ(presses[i]["x"].get<double>(), 37.5);
    EXPECT_DOUBLE_EQ(presses[i]["y"].get<double>(), 21.5);
  }
}

TEST_F(WlrootsDesktopTest, WheelStepsScrollTheirWay) {
  WaylandFixture target = fixture(300, 200, 400, 300);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  VirtualInput input(*connection);
  input.post(MouseEvent{MouseAction::kMoved, {500, 300}});
  const WheelEvent steps[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const WheelEvent& step : steps) {
    input.post(step);
    ASSERT_TRUE(input.pause(std::chrono::milliseconds(10)));
  }
  ASSERT_TRUE(input.finish());
  ASSERT_TRUE(target.waitForEvent("scroll", 4));
  // Wayland's axes grow downwards and to the right.
  std::vector<std::pair<int, int>> signs;
  auto sign = [](double v) { return (v > 0) - (v < 0); };
  for (const Json& scroll : target.log().eventsNamed("scroll")) {
    signs.emplace_back(sign(scroll["dx"].get<double>()), sign(scroll["dy"].get<double>()));
  }
  EXPECT_EQ(signs, (std::vector<std::pair<int, int>>{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}));
}

// The seat has no pointer or keyboard until the sink makes one, and a client binds the new
// device only after the seat announces it: the first click and the first key of a fresh sink
// must still arrive, every time.
TEST_F(WlrootsDesktopTest, FirstEventsOfFreshDevicesAreNotLost) {
  WaylandFixture target = fixture(300, 200, 400, 300);
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    std::unique_ptr<WaylandConnection> connection = connect();
    ASSERT_TRUE(connection);
    VirtualInput input(*connection);
    input.post(MouseEvent{MouseAction::kLeftDown, {400.0 + run, 300}});
    input.post(MouseEvent{MouseAction::kLeftUp, {400.0 + run, 300}});
    ASSERT_TRUE(input.finish());
  }
  EXPECT_TRUE(target.waitForEvent("button_press", kRuns));
  EXPECT_EQ(target.log().eventsNamed("button_press").size(), static_cast<size_t>(kRuns));
  for (int run = 0; run < kRuns; ++run) {
    std::unique_ptr<WaylandConnection> connection = connect();
    ASSERT_TRUE(connection);
    VirtualInput input(*connection);
    input::typeText(input, "k");
    ASSERT_TRUE(input.finish());
  }
  EXPECT_TRUE(target.waitForEvent("key_press", kRuns));
  EXPECT_EQ(typedText(target), std::string(kRuns, 'k'));
}

TEST_F(WlrootsDesktopTest, TextArrivesExactly) {
  WaylandFixture target = fixture(300, 200, 400, 300);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  focus(*connection, target);
  // More distinct characters than one mapping holds: the sink changes mappings on the way.
  std::string many;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 300; ++cp) {
    many += static_cast<char>(0xe0 | (cp >> 12));
    many += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    many += static_cast<char>(0x80 | (cp & 0x3f));
  }
  const std::string texts[] = {
      "Hello, wörld! Ωμέγα 日本語テキスト 한국어 😀👍🏽 ñ € «» AbC",
      many,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    target.log().clear();
    VirtualInput input(*connection);
    input::typeText(input, text);
    ASSERT_TRUE(input.finish());
    target.log().waitForEvents([&](const std::vector<Json>&) { return typedText(target) == text; });
    EXPECT_EQ(typedText(target), text);
  }
}

TEST_F(WlrootsDesktopTest, CombinationsArriveWithTheirModifiers) {
  WaylandFixture target = fixture(300, 200, 400, 300);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  focus(*connection, target);
  struct Case {
    uint32_t keysym;
    uint64_t flags;
    std::string name;  // the key symbol the client makes of it
    unsigned state;    // the modifier bits it sees: Shift 1, Control 4, Mod1 8, Mod4 0x40
  } cases[] = {
      {'n', kControlFlag | kShiftFlag, "N", 0x5},
      {'a', kControlFlag, "a", 0x4},
      {0xff0d, 0, "Return", 0},
      {'x', kAlternateFlag, "x", 0x8},
      {0xff52, kCommandFlag, "Up", 0x40},
  };
  VirtualInput input(*connection);
  for (const Case& c : cases) {
    input::pressStrokes(input, {input::KeyStroke{c.keysym, c.flags}}, std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(input.finish());
  std::vector<Json> presses;
  target.log().waitForEvents([&](const std::vector<Json>&) {
    presses.clear();
    for (const Json& press : target.log().eventsNamed("key_press")) {
      // The modifier keys' own presses are not what is looked at.
      if (press["keysym_name"].get<std::string>().find('_') == std::string::npos) presses.push_back(press);
    }
    return presses.size() >= std::size(cases);
  });
  ASSERT_EQ(presses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(presses[i]["keysym_name"], cases[i].name);
    EXPECT_EQ(presses[i]["state"].get<unsigned>() & 0x4d, cases[i].state);
  }
}

TEST_F(WlrootsDesktopTest, DamageReportsDrawingInTheAreaAndNewWindows) {
  WaylandFixture existing = fixture(100, 100, 200, 200);
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(backgroundShown(*connection));
  // The pointer rests where the new window will be: the compositor draws it on this output, and
  // it is not to move near the first window.
  VirtualInput input(*connection);
  const Point inNew{1100, 600};
  input.post(MouseEvent{MouseAction::kMoved, inNew});
  std::unique_ptr<ScreenDamage> watch = ScreenDamage::start(*connection);
  ASSERT_TRUE(watch);
  // Nothing is drawn while nothing happens.
  EXPECT_FALSE(watch->nextChange(Rect{0, 0, 1920, 1080}, Clock::now() + std::chrono::milliseconds(300)));

  const Rect newArea{1000, 500, 300, 200};
  WaylandFixture drawn = desktop().startFixture({.position = std::pair{1000, 500},
                                                 .size = {300, 200},
                                                 .args = {"--repaint-on-release"}});
  ASSERT_TRUE(drawn.ready());
  ScreenDamage::Seen appeared;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
  while (!(appeared.thickest > 0 && appeared.window) && Clock::now() < deadline) {
    if (auto change = watch->nextChange(newArea, deadline)) {
      appeared.thickest = std::max(appeared.thickest, change->seen.thickest);
      appeared.window = appeared.window || change->seen.window;
    }
  }
  EXPECT_GT(appeared.thickest, 0);
  EXPECT_TRUE(appeared.window);

  // A click repaints the new window whole: drawing, and no new window. (sway 1.7 on a headless
  // output reports most frames as the whole output, so where else it lands is not asked.)
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch->sinceLastLook(Rect{});
  input.post(MouseEvent{MouseAction::kLeftDown, inNew});
  input.post(MouseEvent{MouseAction::kLeftUp, inNew});
  EXPECT_TRUE(drawn.waitForEvent("repainted"));
  std::optional<ScreenDamage::Change> inside = watch->nextChange(newArea, Clock::now() + std::chrono::seconds(3));
  ASSERT_TRUE(inside);
  EXPECT_GE(inside->seen.thickest, 200);
  EXPECT_FALSE(inside->seen.window);
  ASSERT_TRUE(input.finish());
}

TEST_F(WlrootsDesktopTest, WindowsJoinToplevelsWithTheirPlaceAndProcess) {
  WaylandFixture first = fixture(100, 100, 300, 200, 0xffffff, "twin");
  WaylandFixture second = fixture(500, 100, 300, 200, 0xffffff, "twin");
  std::unique_ptr<WaylandConnection> connection = connect();
  ASSERT_TRUE(connection);
  std::unique_ptr<ToplevelList> list = ToplevelList::read(*connection);
  ASSERT_TRUE(list);
  std::optional<SwayIpc> ipc = desktop().ipc();
  ASSERT_TRUE(ipc);
  std::optional<std::vector<SwayView>> views = ipc->views();
  ASSERT_TRUE(views);
  std::vector<JoinedWindow> windows =
      joinWindows(list->toplevels(), views, WindowQuery{.names = true, .classes = true});
  auto find = [&](const WaylandFixture& f) -> const JoinedWindow* {
    for (const JoinedWindow& w : windows) {
      if (w.info.ownerPid == f.pid()) return &w;
    }
    return nullptr;
  };
  for (const WaylandFixture* f : {&first, &second}) {
    const JoinedWindow* window = find(*f);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->toplevel);
    EXPECT_EQ(list->toplevels()[*window->toplevel].appId, f->appId());
    EXPECT_EQ(window->info.applicationId, f->appId());
    EXPECT_EQ(window->info.name, "twin");
    EXPECT_EQ(window->info.bounds, f->view().content);
    EXPECT_EQ(window->info.window, static_cast<uint32_t>(f->view().id));
  }
  // The list is oldest first.
  EXPECT_LT(*find(first)->toplevel, *find(second)->toplevel);
  // Activating the first through the toplevel list gives it the focus.
  ASSERT_TRUE(list->activate(*find(first)->toplevel));
  EXPECT_TRUE(desktop().waitForView(first.pid(), [](const SwayView& v) { return v.focused; }));
}

// Real applications: exactly the text typed arrives, whatever the characters.
class WlrootsApplicationTest : public WlrootsDesktopTest {
 protected:
  // Types `text` into the window of `pid` (clicked first at its centre), then the
  // combination that saves, and waits until `file` holds the text.
  void typeAndSave(pid_t pid, const std::string& text, const std::string& file,
                   const std::vector<input::KeyStroke>& save, const std::string& expected) {
    std::optional<SwayView> view = desktop().waitForView(pid, [](const SwayView&) { return true; });
    ASSERT_TRUE(view) << "no window";
    std::unique_ptr<WaylandConnection> connection = connect();
    ASSERT_TRUE(connection);
    VirtualInput input(*connection);
    const Point centre{view->content.x + view->content.width / 2, view->content.y + view->content.height / 2};
    input.post(MouseEvent{MouseAction::kLeftDown, centre});
    input.post(MouseEvent{MouseAction::kLeftUp, centre});
    ASSERT_TRUE(input.pause(std::chrono::milliseconds(300)));
    input::typeText(input, text);
    input::pressStrokes(input, save, std::chrono::milliseconds(15));
    ASSERT_TRUE(input.finish());
    std::optional<std::string> saved;
    testing::waitUntil([&] {
      saved = testing::readFile(file);
      return saved == expected;
    }, std::chrono::seconds(10));
    EXPECT_EQ(saved, expected);
  }
};

const std::string kMixedText = "Grüße, ζωή — 日本語 😀 ñ€ «ok»";

TEST_F(WlrootsApplicationTest, FootReceivesExactText) {
  testing::TempDir dir;
  const std::string file = dir.file("typed.txt");
  // The terminal's shell writes each line it reads to the file.
  testing::Process foot = desktop().launch({"foot", "sh", "-c", "cat > " + file});
  typeAndSave(foot.pid(), kMixedText + "\n", file, {}, kMixedText + "\n");
}

// Text editors open an empty file on a session bus of their own; control+s saves it.
TEST_F(WlrootsApplicationTest, EditorsReceiveExactText) {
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
    testing::TempDir dir;
    const std::string file = dir.file("typed.txt");
    ASSERT_TRUE(testing::writeFile(file, ""));
    testing::SessionBus bus("");
    ASSERT_TRUE(bus.running());
    testing::Env env = bus.env();
    env["DISPLAY"] = std::nullopt;
    std::vector<std::string> argv = c.argv;
    argv.push_back(file);
    testing::Process app = desktop().launch(argv, env);
    typeAndSave(app.pid(), kMixedText, file, {{'s', kControlFlag}}, c.saved);
  }
}

}  // namespace
}  // namespace zivra::platform::wlroots
