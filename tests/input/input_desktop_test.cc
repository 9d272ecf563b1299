// The input operations end to end: the built helper drives a real Xvfb with openbox, and our
// fixture window records what arrives (button, motion and key events, with the text its input
// method makes of each key).
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

// X keysyms, compared with the "keysym" the fixture window reports for a key event. Tab pressed
// with Shift arrives as ISO_Left_Tab, not as Tab.
constexpr uint32_t kShiftL = 0xffe1, kControlL = 0xffe3, kSuperL = 0xffeb, kCapsLock = 0xffe5,
                   kReturn = 0xff0d, kIsoLeftTab = 0xfe20;
// Bits of the "state" field of X events. The low eight bits are the modifiers, so tests mask with
// 0xff to compare those alone; held buttons start at 0x100, and bits 13 and 14 hold the active
// keyboard group.
constexpr unsigned kShiftMask = 1, kLockMask = 2, kControlMask = 4, kMod4Mask = 0x40,
                   kButton1Mask = 0x100;

// Mixed text: ASCII, Latin accents (composed and decomposed), euro, CJK, an emoji with a skin
// tone, CR LF, a tab, and the letters and symbols that sit elsewhere (or behind dead keys and
// AltGr) on a German keyboard.
const std::string kMixedText =
    "Hello, W\u00f6rld! \u00e0\u00e9\u00ee\u00f5\u00fc \u00df \u20ac \u4e2d\u6587 "
    "\U0001F44D\U0001F3FD e\u0301\r\nnext\tline 0123456789 yz YZ @{}[]|~^`";

// The parameter type lets callers pass a bare brace list of key and value pairs, which becomes a
// Json object on the way in.
std::string requestJson(Json request) { return request.dump(); }

// What the text should look like at the window: every line break arrives as Return, whose text
// is "\r".
std::string asReceived(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // On CR LF the index steps past the CR, so the LF alone is converted and the pair gives one
    // Return: "a\r\nb\n" becomes "a\rb\r". A CR without an LF after it is copied as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

// Copies the matching events in the order they were recorded, which the callers rely on when they
// compare sequences or look at the last one.
std::vector<Json> named(const std::vector<Json>& events, const std::string& name) {
  std::vector<Json> out;
  for (const Json& e : events) {
    if (e.value("event", "") == name) out.push_back(e);
  }
  return out;
}

// Joins the text of the key presses in order. A press without text, such as a modifier's, adds
// nothing, so the result can be compared directly with what was to be typed, once line breaks have
// gone through asReceived.
std::string typedText(const std::vector<Json>& events) {
  std::string text;
  for (const Json& e : named(events, "key_press")) text += e.value("text", "");
  return text;
}

// The snapshot keys a gate failure carries.
void expectSnapshotFailure(const Json& response, const std::string& op, const std::string& error) {
  // The fallback is true, so a response without "ok" fails here as well.
  EXPECT_EQ(response.value("ok", true), false) << response;
  EXPECT_EQ(response.value("error", ""), error) << response;
  EXPECT_EQ(response.value("op", ""), op) << response;
  // Only the presence of the snapshot keys is checked; their values depend on the desktop at that
  // moment.
  for (const char* key : {"version", "display", "frontmost", "secure_input", "cursor"}) {
    EXPECT_TRUE(response.contains(key)) << key << " missing in " << response;
  }
}

// A request-format failure carries nothing but "ok" and "error".
void expectBareFailure(const Json& response, const std::string& error) {
  // Compares the whole object, so an additional key such as "op" or a snapshot field fails. This
  // is what separates a request-format failure from the one expectSnapshotFailure accepts.
  EXPECT_EQ(response, (Json{{"ok", false}, {"error", error}}));
}

// Tests act through runZivraJson, which sends the helper one request, and check the result from
// two independent sides: the events the fixture window recorded, and the server state read through
// the test's own X connection, desktop().x(). The keymap, the pointer and held keys or buttons
// belong to the server and outlive a helper run, so SetUp and TearDown bring them to a known
// state.
class InputDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only. Without this check the
    // code below would go on with a desktop that did not start.
    if (HasFatalFailure()) return;
    ASSERT_EQ(desktop().run({"setxkbmap", "-layout", "us", "-option", ""}).status, 0);
    // Parks the pointer outside the default fixture rectangle, which begins at 200,200, so that
    // tests start from the same position.
    desktop().x().warpPointer(5, 5);
  }
  void TearDown() override {
    // Whatever a test did, the next one starts from the US layout with nothing held.
    desktop().run({"setxkbmap", "-layout", "us", "-option", ""});
    // Runs even after a failed test body, so a key or button left down is charged to the test that
    // left it and not to the next one.
    EXPECT_TRUE(desktop().x().keysDown().empty());
    EXPECT_TRUE(desktop().x().buttonsDown().empty());
  }

  // A focused fixture window at `rect` (its inside, in root pixels).
  FixtureWindow focusedFixture(PixelRect rect = {200, 200, 480, 360}) {
    // The window manager re-grabs its keys after every keymap change of the previous test; on a
    // busy machine it can take a while to get to the new window.
    FixtureWindow w = desktop().startFixture({.geometry = rect, .readyTimeout = 30s});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. Callers therefore repeat the check with ASSERT_TRUE(w.ready()) before they use the
    // window.
    EXPECT_TRUE(w.ready());
    if (!w.ready()) return w;
    // Activation is only a request to the window manager. Waiting for focus_in below makes sure
    // keys sent afterwards go to this window.
    EXPECT_TRUE(desktop().x().activate(w.window()));
    EXPECT_TRUE(w.waitForEvents(
        [](const std::vector<Json>& events) { return !named(events, "focus_in").empty(); }));
    // Drops the events of the start and the focus change, so that what a test reads later was
    // caused by its own actions. It has to come after the wait, or the focus event could arrive in
    // the cleaned list.
    w.clearEvents();
    return w;
  }

  // Asks the server for the actual position instead of trusting the requested one, since the
  // window manager may have placed the window elsewhere. On failure the test is marked as failed
  // and an empty rectangle is returned.
  PixelRect inside(FixtureWindow& w) {
    std::optional<PixelRect> r = desktop().x().windowRect(w.window());
    EXPECT_TRUE(r.has_value());
    return r.value_or(PixelRect{});
  }

  // Clicks button 1 through the test's own connection and waits for it: everything the helper
  // made before has reached the window by then.
  void sentinelClick(FixtureWindow& w, int x, int y) {
    // Adds one press and one release of button 1 to the record, which callers take off again or
    // count in. The assertions are fatal only within this function: the calling test continues
    // after a failure.
    ASSERT_TRUE(desktop().x().fakeClick(x, y, 1));
    ASSERT_TRUE(w.waitForEvents([&](const std::vector<Json>& events) {
      for (const Json& e : named(events, "button_release")) {
        // The release is recognised by button and position together. A test whose own action
        // releases button 1 at the same point would end the wait too early, so such tests put the
        // sentinel somewhere else.
        if (e.value("button", 0) == 1 && e.value("x_root", -1) == x && e.value("y_root", -1) == y) {
          return true;
        }
      }
      return false;
    }));
  }

  // A viewable client window that is not among `before` (the topmost such); 0 when none.
  WindowId newViewableClient(const std::vector<WindowId>& before) {
    // The loop does not stop at the first match: a later window in the stacking list replaces an
    // earlier one.
    WindowId found = 0;
    for (WindowId id : desktop().x().clientStacking()) {
      if (std::find(before.begin(), before.end(), id) == before.end() &&
          desktop().x().viewable(id)) {
        found = id;
      }
    }
    return found;
  }

  // Waits until the window has received `text` in full (or shows something else).
  bool waitForText(FixtureWindow& w, const std::string& text) {
    // Compares byte lengths, not contents. Wrong text of the same length ends the wait at once,
    // and the caller's comparison then shows the difference. Text with CR LF must be passed
    // through asReceived first: the pair arrives as a single byte, so the raw length would not be
    // reached.
    return w.waitForEvents(
        [&](const std::vector<Json>& events) { return typedText(events).size() >= text.size(); });
  }
};

// The display is 1000 x 700, so its last pixel is 999,699 and a click at 5000,5000 must land
// there. The fixture is asked for at 800,500 with a size of 400 x 400, reaching past that corner,
// so that it receives the clamped click.
TEST_F(InputDesktopTest, ClickLandsAtTheClampedPointWithPressAndReleaseOfButtonOne) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1000, 700, true}}));
  FixtureWindow w = focusedFixture({800, 500, 400, 400});
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  // Checks that the corner pixel really lies inside the window after placement. The right and
  // bottom edges are exclusive, hence x + width > 999. Without this a click that missed the window
  // would look like a fault of the clamping.
  ASSERT_TRUE(r.x <= 999 && r.y <= 699 && r.x + r.width > 999 && r.y + r.height > 699);

  Json response = desktop().runZivraJson(R"({"op":"click","x":5000,"y":5000,"settle_ms":0})");
  EXPECT_EQ(response.value("ok", false), true) << response;
  // The answer has to name the clamped position, not the one that was asked for.
  EXPECT_EQ(response["cursor"], (Json{{"x", 999.0}, {"y", 699.0}}));

  ASSERT_TRUE(w.waitForEvent("button_release"));
  std::vector<Json> presses = w.eventsNamed("button_press");
  std::vector<Json> releases = w.eventsNamed("button_release");
  ASSERT_EQ(presses.size(), 1u);
  ASSERT_EQ(releases.size(), 1u);
  for (const Json& e : {presses[0], releases[0]}) {
    EXPECT_EQ(e["button"], 1);
    EXPECT_EQ(e["x_root"], 999);
    EXPECT_EQ(e["y_root"], 699);
  }
}

TEST_F(InputDesktopTest, DoubleClickIsTwoPressesInsideTheDoubleClickTime) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  int x = r.x + 50, y = r.y + 40;
  Json response = desktop().runZivraJson(requestJson({{"op", "double_click"}, {"x", x}, {"y", y}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  // Waits for the second release. After only the first one, the second press might still be on its
  // way.
  ASSERT_TRUE(w.waitForEvent("button_release", 2));
  std::vector<Json> presses = w.eventsNamed("button_press");
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(w.eventsNamed("button_release").size(), 2u);
  for (const Json& e : presses) {
    EXPECT_EQ(e["button"], 1);
    EXPECT_EQ(e["x_root"], x);
  }
  // Toolkits count a second press within 400 ms (GTK) or 500 ms (Xt, Qt) as a double click.
  int64_t apart = presses[1]["time"].get<int64_t>() - presses[0]["time"].get<int64_t>();
  // Both bounds use the time stamps carried by the events, so the start of the helper process and
  // the test's own waiting do not count.
  EXPECT_GT(apart, 0);
  EXPECT_LT(apart, 400);
}

TEST_F(InputDesktopTest, RightClickUsesButtonThree) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  Json response = desktop().runZivraJson(
      requestJson({{"op", "right_click"}, {"x", r.x + 10}, {"y", r.y + 10}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  // Press and release are separate events. Having waited for the release, the list of releases is
  // known to hold an element when it is indexed below.
  ASSERT_TRUE(w.waitForEvent("button_release"));
  ASSERT_EQ(w.eventsNamed("button_press").size(), 1u);
  EXPECT_EQ(w.eventsNamed("button_press")[0]["button"], 3);
  EXPECT_EQ(w.eventsNamed("button_release")[0]["button"], 3);
}

// The distances are multiples of sixteen, so no step needs rounding: 160 / 16 = 10 pixels across
// and 80 / 16 = 5 pixels down per step.
TEST_F(InputDesktopTest, DragPressesMovesInSixteenStepsAndReleasesAtTheEnd) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  int fromX = r.x + 20, fromY = r.y + 20;
  Json response = desktop().runZivraJson(requestJson({{"op", "drag"},
                                                      {"x", fromX},
                                                      {"y", fromY},
                                                      {"to_x", fromX + 160},
                                                      {"to_y", fromY + 80},
                                                      {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  ASSERT_TRUE(w.waitForEvent("button_release"));

  // Between the press and the release: exactly the 16 steps, each with button 1 held.
  const std::vector<Json>& events = w.events();
  auto press = std::find_if(events.begin(), events.end(),
                            [](const Json& e) { return e["event"] == "button_press"; });
  auto release = std::find_if(events.begin(), events.end(),
                              [](const Json& e) { return e["event"] == "button_release"; });
  // Must hold before the range between the two iterators is built: an end iterator or a release
  // ahead of the press would make that range invalid.
  ASSERT_TRUE(press != events.end() && release != events.end() && press < release);
  EXPECT_EQ((*press)["button"], 1);
  EXPECT_EQ((*press)["x_root"], fromX);
  EXPECT_EQ((*press)["y_root"], fromY);
  // Takes everything strictly between press and release, of whatever kind. A stray event in
  // between therefore changes the count of 16 or fails the check for "motion".
  std::vector<Json> steps(press + 1, release);
  ASSERT_EQ(steps.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i]["event"], "motion");
    // Step i = 0 is already 10 pixels from the start and step i = 15 is at fromX + 160, the end
    // point. The release thus happens at the position of the last step.
    EXPECT_EQ(steps[i]["x_root"], fromX + 10 * (i + 1));
    EXPECT_EQ(steps[i]["y_root"], fromY + 5 * (i + 1));
    EXPECT_TRUE(steps[i]["state"].get<unsigned>() & kButton1Mask);
  }
  EXPECT_EQ((*release)["button"], 1);
  EXPECT_EQ((*release)["x_root"], fromX + 160);
  EXPECT_EQ((*release)["y_root"], fromY + 80);
}

// X reports wheel movement as clicks of buttons: 4 up, 5 down, 6 left, 7 right. With dx "1" and dy
// -2.9 the larger count is 2, the fraction being cut off, and both events move both axes, which
// gives 5, 6, 5, 6.
TEST_F(InputDesktopTest, ScrollClicksTheWheelButtonsOfEachDirection) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  int x = r.x + 100, y = r.y + 100;
  const struct {
    const char* label;
    Json deltas;
    std::vector<int> buttons;
  } cases[] = {
      {"dy -3 is three clicks down", {{"dy", -3}}, {5, 5, 5}},
      {"positive dy is up", {{"dy", 2}}, {4, 4}},
      {"positive dx is left", {{"dx", 2}}, {6, 6}},
      {"negative dx is right", {{"dx", -1}}, {7}},
      // Every event moves each axis whose delta is not zero.
      {"both axes, count of the larger", {{"dx", "1"}, {"dy", -2.9}}, {5, 6, 5, 6}},
      {"neither: one event that moves nothing", Json::object(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    w.clearEvents();
    Json request = c.deltas;
    // Merges the shared fields into the row's deltas. settle_ms is 0 because the sentinel click
    // does the waiting.
    request.update(Json{{"op", "scroll"}, {"x", x}, {"y", y}, {"settle_ms", 0}});
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response.value("ok", false), true) << response;
    // The sentinel may use the very point that is scrolled at, since it clicks button 1 and the
    // wheel uses 4 to 7. It is also what makes the row without deltas testable: there is no event
    // of the helper's own to wait for.
    sentinelClick(w, x, y);
    std::vector<int> buttons;
    for (const Json& e : w.eventsNamed("button_press")) buttons.push_back(e["button"]);
    buttons.pop_back();  // the sentinel
    EXPECT_EQ(buttons, c.buttons);
    // One release for each wheel click, plus that of the sentinel, which is not removed from this
    // list.
    EXPECT_EQ(w.eventsNamed("button_release").size(), c.buttons.size() + 1);
  }
}

// With x but no y there is no complete point, so the given x must be ignored too. The scroll
// happens at the position the pointer was warped to, 30,30 inside the window.
TEST_F(InputDesktopTest, ScrollWithOnlyOneCoordinateLeavesThePointerWhereItIs) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  ASSERT_TRUE(desktop().x().warpPointer(r.x + 30, r.y + 30));
  Json response = desktop().runZivraJson(
      requestJson({{"op", "scroll"}, {"x", r.x + 200}, {"dy", 1}, {"settle_ms", 0}}));
  EXPECT_EQ(response["cursor"], (Json{{"x", r.x + 30.0}, {"y", r.y + 30.0}}));
  ASSERT_TRUE(w.waitForEvent("button_release"));
  EXPECT_EQ(w.eventsNamed("button_press")[0]["button"], 4);
  EXPECT_EQ(w.eventsNamed("button_press")[0]["x_root"], r.x + 30);
}

// A covers x 0 to 999 and y 0 to 699, B covers x 1000 to 1799 but only y 0 to 599. The point
// 1500,650 is therefore below B and right of A, on no display, and is pulled into the main one at
// 999,650. Naming B for 100,100 moves only x, to B's left edge at 1000.
TEST_F(InputDesktopTest, MoveClampsIntoADisplayUnlessRawIsTrue) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1000, 700, true}, {"B", 1000, 0, 800, 600}}));
  // The display_id the helper accepts for a monitor is the X atom of the monitor's name. It is
  // known only at run time, so the table is built after the monitors are set.
  const uint32_t displayB = desktop().x().atom("B");
  ASSERT_NE(displayB, 0u);
  const struct {
    const char* label;
    Json request;
    int x, y;
  } cases[] = {
      {"off every display: into the main one", {{"x", 1500}, {"y", 650}}, 999, 650},
      {"raw true: where asked", {{"x", 1500}, {"y", 650}, {"raw", true}}, 1500, 650},
      {"raw 1 is not the boolean", {{"x", 1500}, {"y", 650}, {"raw", 1}}, 999, 650},
      {"into the display named by display_id",
       {{"x", 100}, {"y", 100}, {"display_id", displayB}},
       1000,
       100},
      {"raw ignores display_id",
       {{"x", 100}, {"y", 100}, {"display_id", displayB}, {"raw", true}},
       100,
       100},
      {"numeric strings", {{"x", "250"}, {"y", "260.7"}}, 250, 260},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json request = c.request;
    request["op"] = "move";
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response.value("ok", false), true) << response;
    // Without "capture" the snapshot comes at once, without a screenshot.
    EXPECT_FALSE(response.contains("screenshot"));
    // Reads the position back from the server, so that an answer which merely repeats the expected
    // coordinates is not enough.
    std::optional<PointerState> p = desktop().x().pointer();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, c.x);
    EXPECT_EQ(p->y, c.y);
    EXPECT_EQ(response["cursor"]["x"], static_cast<double>(c.x));
  }
}

// The pointer starts at 42,43, a point no row mentions. A single check after the loop therefore
// covers the rows together. The string "nan" counts as a missing coordinate, although numeric
// strings are accepted elsewhere.
TEST_F(InputDesktopTest, MissingCoordinatesFailWithoutMovingAnything) {
  ASSERT_TRUE(desktop().x().warpPointer(42, 43));
  const struct {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"op":"move","x":10})", "bad_request: x and y are required"},
      {R"({"op":"click","y":10})", "bad_request: x and y are required"},
      {R"({"op":"double_click","x":"nan","y":1})", "bad_request: x and y are required"},
      {R"({"op":"right_click"})", "bad_request: x and y are required"},
      {R"({"op":"drag","x":1,"y":2,"to_x":3})", "bad_request: x, y, to_x and to_y are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    expectBareFailure(desktop().runZivraJson(c.request), c.error);
  }
  std::optional<PointerState> p = desktop().x().pointer();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 42);
  EXPECT_EQ(p->y, 43);
}

// Typing must give the window exactly the text sent, whatever the layout, and leave the keymap
// as it found it.
class TypeLayoutTest : public InputDesktopTest,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P(TypeLayoutTest, MixedTextArrivesExactlyAndTheKeymapIsRestored) {
  // Replaces the US layout of SetUp. It comes before the keymap is recorded, so that "before" is
  // the state the helper finds and has to restore.
  ASSERT_EQ(desktop().run({"setxkbmap", "-layout", GetParam()}).status, 0);
  std::optional<Keymap> before = desktop().x().keymap();
  ASSERT_TRUE(before.has_value());
  // The whole XKB keymap as well: types, groups and actions of every key, which the core
  // mapping does not show (rewriting keys through it adds groups to those of these layouts).
  RunResult xkbBefore = desktop().run({"xkbcomp", "-xkb", desktop().display(), "-"});
  ASSERT_EQ(xkbBefore.status, 0) << xkbBefore.err;
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());

  Json response =
      desktop().runZivraJson(requestJson({{"op", "type"}, {"text", kMixedText}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  EXPECT_EQ(response.value("op", ""), "type");

  std::string expected = asReceived(kMixedText);
  // Waits on length first and compares contents on the next line, so a wrong character is reported
  // as a difference and not as a timeout.
  ASSERT_TRUE(waitForText(w, expected)) << typedText(w.events());
  EXPECT_EQ(typedText(w.events()), expected);
  // CR LF went as one Return key.
  size_t returns = 0;
  // Adds one for each press whose keysym is Return. The text holds a single line break, the CR LF,
  // so a count of 2 would mean that CR and LF were typed separately.
  for (const Json& e : w.eventsNamed("key_press")) returns += e["keysym"] == kReturn;
  EXPECT_EQ(returns, 1u);
  // Characters missing from the layout went through temporary bindings, now undone.
  EXPECT_FALSE(w.eventsNamed("mapping").empty());
  // The core mapping is compared here and the full XKB dump after it, because the core view can be
  // equal while types, groups or actions of a key differ.
  EXPECT_EQ(desktop().x().keymap(), before);
  RunResult xkbAfter = desktop().run({"xkbcomp", "-xkb", desktop().display(), "-"});
  ASSERT_EQ(xkbAfter.status, 0) << xkbAfter.err;
  // A plain truth check on the comparison keeps two complete keymap dumps out of the failure
  // message.
  EXPECT_TRUE(xkbAfter.out == xkbBefore.out) << "the XKB keymap changed";
}

// The last layout list fills four groups, the most XKB allows for a key, so typing must also work
// where a key has no group left to add.
INSTANTIATE_TEST_SUITE_P(Layouts, TypeLayoutTest,
                         ::testing::Values("us", "de", "fr", "us,ru,de,fr"));

TEST_F(InputDesktopTest, TypingInTheSecondGroupOfATwoLayoutKeymapUnderCapsLock) {
  // Russian second, switched to with the Caps Lock key: that key has no Caps_Lock any more.
  ASSERT_EQ(desktop().run({"setxkbmap", "-layout", "us,ru", "-option", "grp:caps_toggle"}).status,
            0);
  std::optional<Keymap> before = desktop().x().keymap();
  ASSERT_TRUE(before.has_value());
  std::optional<int> groupKey = before->keycodeOf(0xfe08);  // ISO_Next_Group
  // Without this key the group cannot be switched, and the rest of the test would silently run in
  // the first group.
  ASSERT_TRUE(groupKey.has_value());
  ASSERT_TRUE(desktop().x().fakeKey(*groupKey, true) && desktop().x().fakeKey(*groupKey, false));
  // Bits 13 and 14 of the pointer state hold the group index, counted from zero: 1 is the second
  // group, here Russian.
  ASSERT_EQ((desktop().x().pointer()->mask >> 13) & 3, 1);
  // Caps Lock on as well: it now sits at level 2 of that key.
  std::optional<int> shift = before->keycodeOf(kShiftL);
  ASSERT_TRUE(shift.has_value());
  XClient& x = desktop().x();
  // Shift goes down first and comes up last, so that the key acts at its second level. That turns
  // Caps Lock on instead of switching the group again, which the two checks below confirm.
  ASSERT_TRUE(x.fakeKey(*shift, true) && x.fakeKey(*groupKey, true) &&
              x.fakeKey(*groupKey, false) && x.fakeKey(*shift, false));
  ASSERT_TRUE(x.pointer()->mask & kLockMask);
  ASSERT_EQ((x.pointer()->mask >> 13) & 3, 1);
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());

  // The first letters need a binding right after the one for Caps Lock: the regression test
  // for clients that lost a mapping change notified while they fetched the previous one.
  const std::string text = "Latin text, жф Ж, é€ [@] 123";
  Json response =
      desktop().runZivraJson(requestJson({{"op", "type"}, {"text", text}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  ASSERT_TRUE(waitForText(w, text)) << typedText(w.events());
  EXPECT_EQ(typedText(w.events()), text);
  // Typing may change the keymap, the group and Caps Lock on the way, but has to leave the three
  // as the user had them.
  EXPECT_EQ(desktop().x().keymap(), before);
  EXPECT_EQ((x.pointer()->mask >> 13) & 3, 1);
  EXPECT_TRUE(x.pointer()->mask & kLockMask);
  // Back to the first group and Caps Lock off before the layout is reset.
  x.fakeKey(*shift, true), x.fakeKey(*groupKey, true), x.fakeKey(*groupKey, false);
  x.fakeKey(*shift, false), x.fakeKey(*groupKey, true), x.fakeKey(*groupKey, false);
}

TEST_F(InputDesktopTest, TypingUnderCapsLockKeepsTheCaseAndLeavesCapsLockOn) {
  // Serves twice: to find the Caps Lock key here, and as the reference that the keymap after
  // typing is compared with.
  std::optional<Keymap> keymap = desktop().x().keymap();
  ASSERT_TRUE(keymap.has_value());
  std::optional<int> caps = keymap->keycodeOf(kCapsLock);
  ASSERT_TRUE(caps.has_value());
  // Pressing and releasing the key locks it; the state lasts until the key is pressed again. With
  // it on, a plain press of "a" would give "A", so the helper has to compensate for the text to
  // keep its case.
  ASSERT_TRUE(desktop().x().fakeKey(*caps, true) && desktop().x().fakeKey(*caps, false));
  ASSERT_TRUE(desktop().x().pointer()->mask & kLockMask);
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());

  const std::string text = "abc \u00e9\u00f1 XyZ";
  Json response =
      desktop().runZivraJson(requestJson({{"op", "type"}, {"text", text}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  ASSERT_TRUE(waitForText(w, text)) << typedText(w.events());
  EXPECT_EQ(typedText(w.events()), text);
  EXPECT_TRUE(desktop().x().pointer()->mask & kLockMask);
  EXPECT_EQ(desktop().x().keymap(), keymap);
  // Turns Caps Lock off again. TearDown resets the layout and looks for held keys and buttons, so
  // it would not report a lock that was left on.
  desktop().x().fakeKey(*caps, true);
  desktop().x().fakeKey(*caps, false);
}

// The modifier keys go down in a fixed order that need not be the written one: "cmd+shift+t"
// presses Shift before Super. The key itself is seen with Shift applied, hence 'T' and not 't'. A
// repeated modifier is pressed once, and "fn" presses no key at all.
TEST_F(InputDesktopTest, KeyCombinationsHoldTheirModifiersAroundTheKey) {
  const struct {
    const char* keys;
    std::vector<uint32_t> pressed;  // keysyms of the presses, in order
    unsigned state;                 // modifier state of the last press
    std::string text;               // text of the last press
  } cases[] = {
      {"cmd+shift+t", {kShiftL, kSuperL, 'T'}, kShiftMask | kMod4Mask, "T"},
      {"Ctrl + A", {kControlL, 'a'}, kControlMask, "\x01"},
      {"shift+shift+tab", {kShiftL, kIsoLeftTab}, kShiftMask, ""},
      {"enter", {kReturn}, 0, "\r"},
      {"fn+space", {' '}, 0, " "},
  };
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    w.clearEvents();
    Json response =
        desktop().runZivraJson(requestJson({{"op", "key"}, {"keys", c.keys}, {"settle_ms", 0}}));
    EXPECT_EQ(response.value("ok", false), true) << response;
    // Each pressed key comes up once, so the number of expected presses is also the number of
    // releases to wait for.
    ASSERT_TRUE(w.waitForEvent("key_release", c.pressed.size()));
    std::vector<Json> presses = w.eventsNamed("key_press");
    std::vector<Json> releases = w.eventsNamed("key_release");
    std::vector<uint32_t> pressed;
    for (const Json& e : presses) pressed.push_back(e["keysym"]);
    EXPECT_EQ(pressed, c.pressed);
    // The last press is the key itself, after the modifiers, so its state shows which of them were
    // held.
    EXPECT_EQ(presses.back()["state"].get<unsigned>() & 0xff, c.state);
    EXPECT_EQ(presses.back()["text"], c.text);
    // Released in the opposite order, the key first.
    ASSERT_EQ(releases.size(), presses.size());
    for (size_t i = 0; i < presses.size(); ++i) {
      // With three keys, release 0 is compared with press 2, release 1 with press 1 and release 2
      // with press 0. Keycodes are used because the keysym of a key can differ between press and
      // release once Shift is up.
      EXPECT_EQ(releases[i]["keycode"], presses[presses.size() - 1 - i]["keycode"]);
    }
    // The key went down before its release, 15 ms apart by the server's clock (loosely).
    int64_t held = releases[0]["time"].get<int64_t>() - presses.back()["time"].get<int64_t>();
    EXPECT_GE(held, 10);
  }
}

// On a German keyboard y and z are swapped, and "/" and "=" sit on the digit row behind Shift.
// Comparing the text received shows that a name selects the character, not the position it has on
// a US keyboard.
TEST_F(InputDesktopTest, KeyNamesMeanTheirUsSymbolUnderAnyLayout) {
  ASSERT_EQ(desktop().run({"setxkbmap", "de"}).status, 0);
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  for (const char* keys : {"y", "z", "/", "="}) {
    SCOPED_TRACE(keys);
    w.clearEvents();
    Json response =
        desktop().runZivraJson(requestJson({{"op", "key"}, {"keys", keys}, {"settle_ms", 0}}));
    EXPECT_EQ(response.value("ok", false), true) << response;
    ASSERT_TRUE(w.waitForEvent("key_release"));
    EXPECT_EQ(typedText(w.events()), keys);
  }
}

// Covers three kinds of refusal: a combination that does not parse, a field of the wrong type and
// a missing field. Since each is answered without side effects, the window is examined once, after
// the loop.
TEST_F(InputDesktopTest, FailuresPostNothing) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  const struct {
    Json request;
    const char* error;
  } cases[] = {
      {{{"op", "key"}, {"keys", ""}}, "bad_request: empty key"},
      {{{"op", "key"}, {"keys", "+"}}, "bad_request: empty key"},
      {{{"op", "key"}, {"keys", "cmd+ "}}, "bad_request: empty key"},
      {{{"op", "key"}, {"keys", "hyper+a"}}, "bad_request: unknown modifier: hyper"},
      {{{"op", "key"}, {"keys", "cmd+"}}, "bad_request: unknown key: cmd"},
      {{{"op", "key"}, {"keys", "cmd+shift"}}, "bad_request: unknown key: shift"},
      {{{"op", "key"}, {"keys", "cmd+\u00e9"}}, "bad_request: unknown key: \u00e9"},
      {{{"op", "key"}, {"keys", 7}}, "bad_request: keys is required"},
      {{{"op", "key"}, {"key", "a"}}, "bad_request: keys is required"},
      {{{"op", "type"}, {"text", ""}}, "bad_request: text is required"},
      {{{"op", "type"}, {"text", 42}}, "bad_request: text is required"},
      {{{"op", "type"}}, "bad_request: text is required"},
  };
  std::optional<Keymap> before = desktop().x().keymap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    expectBareFailure(desktop().runZivraJson(c.request.dump()), c.error);
  }
  PixelRect r = inside(w);
  // Needed before checking for emptiness: without a later event that is known to have arrived, an
  // empty list could simply mean that key events were still under way.
  sentinelClick(w, r.x + 5, r.y + 5);
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
  // A temporary binding would be announced to the window even if it had been undone by now, so
  // this catches what the keymap comparison below cannot.
  EXPECT_TRUE(w.eventsNamed("mapping").empty());
  EXPECT_EQ(desktop().x().keymap(), before);
}

TEST_F(InputDesktopTest, AGrabbingClientTurnsSecureInputOnForTypeAndKey) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  {
    // The grab lasts as long as this object. The enclosing block ends it before the second half of
    // the test, which needs a free keyboard.
    std::unique_ptr<KeyboardGrab> grab = desktop().x().grabKeyboard();
    ASSERT_TRUE(grab);
    // Refused before the missing or malformed fields are looked at.
    for (const char* request : {R"({"op":"type"})", R"({"op":"type","text":"abc"})",
                                R"({"op":"KEY","keys":42})", R"({"op":"key","keys":"a"})"}) {
      SCOPED_TRACE(request);
      Json response = desktop().runZivraJson(request);
      // The response names the operation in lower case, so the expected name is lower-cased as
      // well: the request "KEY" is answered with op "key".
      std::string op = Json::parse(request)["op"];
      std::transform(op.begin(), op.end(), op.begin(), ::tolower);
      expectSnapshotFailure(response, op, "secure_input");
      EXPECT_EQ(response["secure_input"], true);
    }
    Json probe = desktop().runZivraJson(R"({"op":"probe"})");
    EXPECT_EQ(probe["secure_input"], true);
  }
  // Looked at only after the grab has ended, and covering the refused requests together: none of
  // them may have reached the focused window.
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
  Json probe = desktop().runZivraJson(R"({"op":"probe"})");
  EXPECT_EQ(probe["secure_input"], false);
  // The same incomplete request that got secure_input under the grab now fails on its missing
  // field. That confirms the grab is examined before the fields.
  expectBareFailure(desktop().runZivraJson(R"({"op":"type"})"), "bad_request: text is required");
}

// An open menu grabs the keyboard as a password prompt does; the grab is a menu's when a
// viewable override-redirect window typed as a menu is on screen. Then keys go through to the
// menu and "secure_input" is false; any other grab keeps input refused.
TEST_F(InputDesktopTest, AnOpenMenusGrabIsNoSecureInput) {
  // X keysym of Escape, the key sent in each row; the fixture reports it when the helper lets the
  // key through.
  constexpr uint32_t kEscapeKeysym = 0xff1b;
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool secure;
  } cases[] = {
      {"popup menu", {"--override-redirect", "--type", "popup_menu"}, false},
      {"drop-down menu", {"--override-redirect", "--type", "dropdown_menu"}, false},
      {"menu", {"--override-redirect", "--type", "menu"}, false},
      {"combo box list", {"--override-redirect", "--type", "combo"}, false},
      {"override-redirect window of an unknown type",
       {"--override-redirect", "--type", "zivra_unknown"},
       true},
      {"override-redirect window without a type, as a screen locker",
       {"--override-redirect"},
       true},
      {"override-redirect tooltip", {"--override-redirect", "--type", "tooltip"}, true},
      {"managed window typed as a menu", {"--type", "popup_menu"}, true},
      {"managed normal window, as a password prompt", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Every row grabs the keyboard, so the rows differ only in window type and in whether the
    // window manager is bypassed. A menu type alone is not enough, nor is override-redirect alone.
    args.push_back("--grab-keyboard");
    FixtureWindow w = desktop().startFixture(
        {.geometry = PixelRect{400, 300, 300, 200}, .args = args, .readyTimeout = 30s});
    ASSERT_TRUE(w.ready());
    std::vector<Json> grabs = w.eventsNamed("keyboard_grab");
    ASSERT_EQ(grabs.size(), 1u);
    // A grab that failed would leave secure_input false, and the menu rows would pass without
    // having tested anything.
    ASSERT_EQ(grabs[0].value("status", ""), "success");
    w.clearEvents();

    Json probe = desktop().runZivraJson(R"({"op":"probe"})");
    EXPECT_EQ(probe["secure_input"], c.secure) << probe;
    Json key = desktop().runZivraJson(R"({"op":"key","keys":"escape","settle_ms":0})");
    // The two outcomes are checked by different means: a refused key leaves no event behind, while
    // an allowed one must reach the grabbing window with the right keysym.
    if (c.secure) {
      expectSnapshotFailure(key, "key", "secure_input");
      EXPECT_EQ(key["secure_input"], true);
      EXPECT_TRUE(w.eventsNamed("key_press").empty());
    } else {
      EXPECT_EQ(key.value("ok", false), true) << key;
      EXPECT_EQ(key["secure_input"], false) << key;
      ASSERT_TRUE(w.waitForEvent("key_press"));
      EXPECT_EQ(w.eventsNamed("key_press")[0].value("keysym", 0u), kEscapeKeysym);
    }
  }
}

// A real GTK menu: Mousepad's menu bar opens on F10 and grabs the keyboard. The keys that walk
// and leave it go through, and the snapshot says no secure input meanwhile.
TEST_F(InputDesktopTest, AMousepadMenuIsWalkedAndLeftByKeyboard) {
  // Keeps configuration, cache and data of the editor in a directory of its own, so that a user's
  // settings or an earlier run cannot change how its menus behave.
  TempDir home;
  Env env = {{"DISPLAY", desktop().display()},         {"HOME", home.path()},
             {"XDG_CONFIG_HOME", home.file("config")}, {"XDG_CACHE_HOME", home.file("cache")},
             {"XDG_DATA_HOME", home.file("data")},     {"XDG_RUNTIME_DIR", home.path()},
             {"GSETTINGS_BACKEND", "memory"},          {"NO_AT_BRIDGE", "1"}};
  Process mousepad = Process::start({"mousepad"}, environmentWith(env), home.file("mousepad.log"));
  ASSERT_TRUE(mousepad.running()) << "mousepad is installed by scripts/install-deps";
  std::optional<WindowId> window;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Finds the window by the process id it advertises, not by title, so another client on the
        // desktop cannot be mistaken for it. Windows without that property are skipped.
        for (WindowId w : desktop().x().clientStacking()) {
          std::vector<std::uint32_t> pid = desktop().x().cardinals(w, "_NET_WM_PID");
          if (!pid.empty() && static_cast<pid_t>(pid[0]) == mousepad.pid()) window = w;
        }
        return window.has_value();
      },
      30s))
      << readFile(home.file("mousepad.log")).value_or("");
  // A window that has just been listed may not be mapped yet, and its activation gets lost.
  // GTK gives the focus to a child window of its own, so only the active window is compared.
  ASSERT_TRUE(waitUntil([&] { return desktop().x().viewable(*window); }, 10s));
  // The activation is repeated until the window manager reports this window as the active one,
  // because a single request can be lost while the program is still starting.
  ASSERT_TRUE(waitUntil(
      [&] {
        desktop().x().activate(*window, 1s);
        return desktop().x().activeWindow() == window;
      },
      15s));
  // Establishes that no menu is open yet; otherwise the wait after F10 would succeed on a menu
  // that was there before.
  ASSERT_TRUE(desktop().x().openMenus().empty());

  Json opened = desktop().runZivraJson(R"({"op":"key","keys":"f10","settle_ms":0})");
  EXPECT_EQ(opened.value("ok", false), true) << opened;
  // The helper answers once the key is sent, with no settling time, while the program opens its
  // menu a little later. The menu's window is therefore waited for before the probe is made.
  ASSERT_TRUE(waitUntil([&] { return !desktop().x().openMenus().empty(); }, 10s))
      << "F10 opened no menu";
  Json probe = desktop().runZivraJson(R"({"op":"probe"})");
  EXPECT_EQ(probe["secure_input"], false) << probe;
  Json down = desktop().runZivraJson(R"({"op":"key","keys":"down","settle_ms":0})");
  EXPECT_EQ(down.value("ok", false), true) << down;
  // The response to "down" is produced while the menu is still open, so this shows that a snapshot
  // taken during the menu's own grab does not report secure input.
  EXPECT_EQ(down["secure_input"], false) << down;
  Json escape = desktop().runZivraJson(R"({"op":"key","keys":"escape","settle_ms":0})");
  EXPECT_EQ(escape.value("ok", false), true) << escape;
  EXPECT_TRUE(waitUntil([&] { return desktop().x().openMenus().empty(); }, 10s))
      << "the menu stayed open";
  mousepad.stop();
}

// The owner of PRIMARY, through a connection of the test's own.
std::optional<uint32_t> primaryOwner(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error has to be queried, and the
  // failed connection still has to be disconnected to free it.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  auto* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
  // Two kinds of nothing are kept apart: no value means the question could not be asked or got no
  // reply, while the value 0 means that nobody owns the selection.
  std::optional<uint32_t> owner;
  if (reply != nullptr) owner = reply->owner;
  free(reply);
  xcb_disconnect(c);
  return owner;
}

// Probing for a keyboard grab makes focus events, which a program could answer by dropping its
// selection or redrawing its cursor. The test records the selection owner, the active window and
// the pixels of two windows, runs the helper, and compares.
TEST_F(InputDesktopTest, TheSecureInputProbeChangesNothingAUserWouldSee) {
  FixtureWindow w = focusedFixture({300, 300, 320, 240});
  ASSERT_TRUE(w.ready());
  PixelRect fixtureRect = inside(w);

  // A real toolkit window: xterm with a word selected and its cursor drawn focused.
  std::vector<WindowId> clientsBefore = desktop().x().clientStacking();
  Process xterm = Process::start(
      {"xterm", "-geometry", "40x5+700+300", "-e", "sh", "-c", "printf 'hello world'; sleep 60"},
      environmentWith({{"DISPLAY", desktop().display()}}));
  ASSERT_TRUE(xterm.running());
  WindowId term = 0;
  // The assignment inside the condition keeps the window id for the code below; 0 means that the
  // terminal has not been mapped yet.
  ASSERT_TRUE(waitUntil([&] { return (term = newViewableClient(clientsBefore)) != 0; }));
  ASSERT_TRUE(desktop().x().activate(term));
  std::optional<PixelRect> termRect = desktop().x().windowRect(term);
  ASSERT_TRUE(termRect.has_value());
  // Select the start of the first line by dragging over it, again until xterm has printed its
  // line and taken the selection.
  int lineY = termRect->y + 8;
  // The drag is repeated on each attempt, since one made before the text is printed selects
  // nothing. A failed query and an unowned selection both count as not ready.
  ASSERT_TRUE(waitUntil(
      [&] {
        XClient& x = desktop().x();
        x.fakeMotion(termRect->x + 3, lineY);
        x.fakeButton(1, true);
        x.fakeMotion(termRect->x + 40, lineY);
        x.fakeButton(1, false);
        return primaryOwner(desktop().display()).value_or(0) != 0;
      },
      10s));
  std::optional<uint32_t> owner = primaryOwner(desktop().display());
  // The pointer is moved out of both windows before the pictures are taken, and the pause gives
  // xterm time to finish drawing the selection.
  ASSERT_TRUE(desktop().x().warpPointer(5, 5));
  std::this_thread::sleep_for(200ms);
  std::optional<RgbImage> termBefore = desktop().x().image(*termRect);
  std::optional<RgbImage> fixtureBefore = desktop().x().image(fixtureRect);
  ASSERT_TRUE(termBefore && fixtureBefore);
  std::optional<WindowId> active = desktop().x().activeWindow();

  // Several runs in a row, since an effect such as a cursor drawn hollow might show after one
  // probe and be hidden again by the next focus event.
  for (int i = 0; i < 3; ++i) {
    Json response = desktop().runZivraJson(R"({"op":"cursor_position","settle_ms":0})");
    EXPECT_EQ(response["secure_input"], false);
  }
  std::this_thread::sleep_for(300ms);  // any repaint the focus events caused is done
  // An unchanged owner means that xterm kept its selection through the focus events; losing it
  // would show as 0 or as another window.
  EXPECT_EQ(primaryOwner(desktop().display()), owner);
  EXPECT_EQ(desktop().x().activeWindow(), active);
  std::optional<RgbImage> termAfter = desktop().x().image(*termRect);
  ASSERT_TRUE(termAfter.has_value());
  EXPECT_TRUE(termAfter->pixels == termBefore->pixels) << "xterm looks different";
  std::optional<RgbImage> fixtureAfter = desktop().x().image(fixtureRect);
  ASSERT_TRUE(fixtureAfter.has_value());
  EXPECT_TRUE(fixtureAfter->pixels == fixtureBefore->pixels);
  xterm.stop();
}

// A keyboard grab makes the server send the focused window a focus_out of mode "grab", and its end
// a focus_in of mode "ungrab". Counting these counts the probes: one request must cause exactly
// one pair, and no event of a real focus change.
TEST_F(InputDesktopTest, OneProbePerSnapshotAndOnlyGrabModeFocusEvents) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  Json response = desktop().runZivraJson(R"({"op":"cursor_position","settle_ms":0})");
  EXPECT_EQ(response["secure_input"], false);
  PixelRect r = inside(w);
  // The click comes after the helper's events in the window's queue, so once it is seen the focus
  // events of the probe have been recorded too.
  sentinelClick(w, r.x + 5, r.y + 5);
  std::vector<Json> outs = w.eventsNamed("focus_out");
  std::vector<Json> ins = w.eventsNamed("focus_in");
  size_t grabs = 0;
  for (const Json& e : outs) {
    EXPECT_NE(e["mode"], "normal") << e;
    grabs += e["mode"] == "grab";
  }
  for (const Json& e : ins) EXPECT_EQ(e["mode"], "ungrab") << e;
  EXPECT_EQ(grabs, 1u);
  EXPECT_EQ(ins.size(), 1u);
}

// Uses a desktop of its own instead of the shared fixture, because the server has to be started
// without the XTEST extension that the other tests need for their fake input.
TEST(InputWithoutXTest, EveryInputOpIsDeniedBeforeItsFieldsAreRead) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.start({.width = 800, .height = 600, .xtest = false})) << desktop.startLog();
  // Confirms that the server really lacks the extension; otherwise the expected denials would be
  // tested against the wrong setup.
  ASSERT_FALSE(desktop.x().hasExtension("XTEST"));
  for (const char* op :
       {"move", "click", "double_click", "right_click", "drag", "scroll", "type", "key",
        "triple_click", "mouse_down", "mouse_up", "press"}) {
    // Three requests per operation: no fields, malformed fields, and a complete set. The same
    // denial for the three shows that the fields were not what decided.
    for (Json request : {Json{{"op", op}}, Json{{"op", op}, {"text", 42}, {"keys", ""}, {"x", 1}},
                         Json{{"op", op},
                              {"x", 1},
                              {"y", 2},
                              {"to_x", 3},
                              {"to_y", 4},
                              {"text", "a"},
                              {"keys", "a"}}}) {
      SCOPED_TRACE(request.dump());
      Json response = desktop.runZivraJson(request.dump());
      expectSnapshotFailure(response, op, "accessibility_denied");
    }
  }
}

// PRIMARY's text as UTF8_STRING, through a connection and window of the test's own; none when
// nobody owns it or the owner does not answer within two seconds.
std::optional<std::string> primaryText(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  // Looks up an atom by name. A lookup without a reply gives XCB_ATOM_NONE, so the code after it
  // needs no separate error path for that.
  auto intern = [c](const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name),
                              nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  };
  xcb_atom_t utf8 = intern("UTF8_STRING");
  xcb_atom_t property = intern("ZIVRA_TEST_SELECTION");
  xcb_window_t window = xcb_generate_id(c);
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  // The window exists only to receive the answer: the owner of a selection writes its data into a
  // property of the asking window. It is input-only and is not mapped, so nothing appears on the
  // screen.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(c, window, XCB_ATOM_PRIMARY, utf8, property, XCB_CURRENT_TIME);
  // Requests are buffered, and polling for events does not send them. Without the flush the owner
  // would not be asked and the loop would run to its deadline.
  xcb_flush(c);
  std::optional<std::string> text;
  auto deadline = std::chrono::steady_clock::now() + 2s;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    // Polling with a short pause, instead of blocking, keeps the deadline in force when the owner
    // does not respond.
    if (event == nullptr) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    // The owner delivers this notification through SendEvent, which sets the top bit of the type.
    // The mask removes that bit; an unmasked comparison would miss the answer.
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
      answered = true;
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      // No property means that the conversion was refused or that nobody owns the selection. The
      // request counts as answered, so the loop ends and the result stays empty.
      if (notify->property != XCB_ATOM_NONE) {
        // Reads and deletes the property. The limit is counted in units of four bytes, so 1 << 20
        // allows up to 4 MiB.
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        if (reply != nullptr) {
          // The value is not terminated by a zero byte, so the string is built from the reported
          // length.
          text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                             static_cast<size_t>(xcb_get_property_value_length(reply)));
        }
        free(reply);
      }
    }
    // Events are allocated by the library and belong to the caller, so each is freed, whether or
    // not it was the one waited for.
    free(event);
  }
  xcb_disconnect(c);
  return text;
}

// The state bit of Alt on the usual X mapping, and the bit that marks button 2 as held.
constexpr unsigned kMod1Mask = 8, kButton2Mask = 0x200;

std::vector<int> buttonsOf(const std::vector<Json>& events, const std::string& name) {
  std::vector<int> buttons;
  for (const Json& e : named(events, name)) buttons.push_back(e["button"]);
  return buttons;
}

// The extra mouse buttons are numbered 8 for back and 9 for forward, as 4 to 7 are taken by the
// wheel. The last row passes "middle" to right_click and still expects button 3.
TEST_F(InputDesktopTest, ButtonsAndClickCountsReachTheWindow) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  const struct {
    const char* op;
    const char* button;  // null: no "button" field
    int xButton;
    size_t clicks;
  } cases[] = {
      {"click", "middle", 2, 1},          {"click", "back", 8, 1},
      {"click", "forward", 9, 1},         {"click", "right", 3, 1},
      {"click", "left", 1, 1},            {"triple_click", nullptr, 1, 3},
      {"double_click", "forward", 9, 2},  {"triple_click", "middle", 2, 3},
      {"right_click", "middle", 3, 1},  // right_click reads no button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + (c.button ? c.button : "(none)"));
    w.clearEvents();
    Json request = {{"op", c.op}, {"x", r.x + 30}, {"y", r.y + 30}, {"settle_ms", 0}};
    // The rows with a null name leave the field out entirely, which tests the default button and
    // not an empty value.
    if (c.button) request["button"] = c.button;
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response.value("ok", false), true) << response;
    sentinelClick(w, r.x + 5, r.y + 5);
    std::vector<int> presses = buttonsOf(w.events(), "button_press");
    std::vector<int> releases = buttonsOf(w.events(), "button_release");
    presses.pop_back();  // the sentinel's
    releases.pop_back();
    // Builds the expected list by repetition: three clicks of button 2 are {2, 2, 2}. This checks
    // number and button in one comparison.
    EXPECT_EQ(presses, std::vector<int>(c.clicks, c.xButton));
    EXPECT_EQ(releases, std::vector<int>(c.clicks, c.xButton));
    if (c.clicks == 3) {
      // Each press inside the double-click time of the one before: a toolkit counts three.
      std::vector<Json> p = w.eventsNamed("button_press");
      // This list still holds the sentinel's press as a fourth entry, so the loop stops at the
      // third and checks only the two gaps within the triple click.
      for (size_t i = 1; i < 3; ++i) {
        EXPECT_LT(p[i]["time"].get<int64_t>() - p[i - 1]["time"].get<int64_t>(), 400);
      }
    }
  }
}

// The modifiers are checked from three sides: in the state of the pointer events, in the order of
// the key events around them, and in the sentinel click, which must come without any. They are
// given as a single name, a joined string and an array in turn.
TEST_F(InputDesktopTest, ModifiersAreHeldDuringEveryPointerGesture) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  int x = r.x + 40, y = r.y + 40;
  const struct {
    Json request;
    // For some rows the release is examined instead of the press, to show that the modifiers are
    // still down at the end of a gesture and not only when it begins.
    const char* pointerEvent;  // the events that must carry the modifiers
    Json modifiers;
    unsigned mask;
  } cases[] = {
      {{{"op", "click"}, {"x", x}, {"y", y}}, "button_press", "shift", kShiftMask},
      {{{"op", "double_click"}, {"x", x}, {"y", y}, {"button", "middle"}}, "button_press",
       Json::array({"ctrl", "shift"}), kShiftMask | kControlMask},
      {{{"op", "triple_click"}, {"x", x}, {"y", y}}, "button_release", "ctrl", kControlMask},
      {{{"op", "right_click"}, {"x", x}, {"y", y}}, "button_press", "Control+Shift",
       kShiftMask | kControlMask},
      {{{"op", "scroll"}, {"x", x}, {"y", y}, {"dy", -2}}, "button_press", "ctrl",
       kControlMask},
      {{{"op", "scroll"}, {"dx", 1}}, "button_press", "shift", kShiftMask},
      {{{"op", "drag"}, {"x", x}, {"y", y}, {"to_x", x + 50}, {"to_y", y + 20}}, "button_release",
       "shift", kShiftMask},
      {{{"op", "drag"},
        {"path", Json::array({{{"x", x}, {"y", y}}, {{"x", x + 9}, {"y", y}}, {{"x", x}, {"y", y + 9}}})}},
       "button_press",
       "ctrl+shift",
       kShiftMask | kControlMask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    w.clearEvents();
    Json request = c.request;
    request["modifiers"] = c.modifiers;
    request["settle_ms"] = 0;
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response.value("ok", false), true) << response;
    sentinelClick(w, r.x + 5, r.y + 5);
    std::vector<Json> events = w.events();
    std::vector<Json> pointer = named(events, c.pointerEvent);
    // At least one event of the gesture and one of the sentinel; with fewer, removing the last
    // would leave nothing to check and the loop would pass idly.
    ASSERT_GE(pointer.size(), 2u);
    pointer.pop_back();  // the sentinel's
    for (const Json& e : pointer) EXPECT_EQ(e["state"].get<unsigned>() & 0xff, c.mask) << e;
    // The modifier keys went down before the first button event and came up after the last one,
    // in reverse order; the sentinel's click came with no modifier.
    std::vector<Json> keyPresses = named(events, "key_press");
    std::vector<Json> keyReleases = named(events, "key_release");
    ASSERT_EQ(keyPresses.size(), keyReleases.size());
    ASSERT_FALSE(keyPresses.empty());
    // Pairs the first key released with the last one pressed, and so on: with Control and Shift
    // held, the one that went down second comes up first.
    for (size_t i = 0; i < keyPresses.size(); ++i) {
      EXPECT_EQ(keyReleases[i]["keycode"], keyPresses[keyPresses.size() - 1 - i]["keycode"]);
    }
    // The starting values are the opposite extremes, so that the first event found replaces them:
    // "first" positions start past the end and "last" positions at zero.
    size_t firstButton = events.size(), lastButton = 0, lastKeyDown = 0, firstKeyUp = events.size();
    size_t sentinel = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      std::string name = events[i].value("event", "");
      if (name == "button_press" || name == "button_release") {
        // Leaves the sentinel's events out of the range. The button must be compared as well as
        // the position: the scroll without coordinates happens where the previous sentinel left
        // the pointer, at the same x, but with a wheel button.
        if (events[i]["x_root"] == r.x + 5 && events[i]["button"] == 1) {
          if (sentinel == 0) sentinel = i;
          continue;
        }
        firstButton = std::min(firstButton, i);
        lastButton = std::max(lastButton, i);
      }
      if (name == "key_press") lastKeyDown = i;
      if (name == "key_release") firstKeyUp = std::min(firstKeyUp, i);
    }
    EXPECT_LT(lastKeyDown, firstButton);
    EXPECT_GT(firstKeyUp, lastButton);
    // The last press is the sentinel's. A zero state means that the modifiers were up before the
    // click that followed the gesture.
    EXPECT_EQ(named(events, "button_press").back()["state"].get<unsigned>() & 0xff, 0u);
  }
}

TEST_F(InputDesktopTest, MouseDownStaysDownAcrossRunsUntilMouseUp) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  Json down = desktop().runZivraJson(requestJson(
      {{"op", "mouse_down"}, {"x", r.x + 20}, {"y", r.y + 20}, {"settle_ms", 0}}));
  EXPECT_EQ(down.value("ok", false), true) << down;
  EXPECT_EQ(down["cursor"], (Json{{"x", r.x + 20.0}, {"y", r.y + 20.0}}));
  // The helper has exited by now. The button state belongs to the X server, so the button stays
  // down from one run to the next until something releases it.
  EXPECT_EQ(desktop().x().buttonsDown(), std::vector<int>{1});
  // A move and a drag in between carry the button.
  desktop().runZivraJson(requestJson({{"op", "move"}, {"x", r.x + 60}, {"y", r.y + 40}}));
  EXPECT_EQ(desktop().x().buttonsDown(), std::vector<int>{1});
  // Forgets the press and the moves, so that the first event recorded from here on must be the
  // release itself.
  w.clearEvents();
  // Released where the pointer is: no motion, only the release.
  Json up = desktop().runZivraJson(requestJson({{"op", "mouse_up"}, {"settle_ms", 0}}));
  EXPECT_EQ(up.value("ok", false), true) << up;
  EXPECT_TRUE(desktop().x().buttonsDown().empty());
  sentinelClick(w, r.x + 5, r.y + 5);
  std::vector<Json> events = w.events();
  ASSERT_FALSE(events.empty());
  // Being the very first event, the release was not preceded by a motion: mouse_up without
  // coordinates leaves the pointer at the 60,40 that the move went to.
  EXPECT_EQ(events[0].value("event", ""), "button_release") << events[0];
  EXPECT_EQ(events[0]["x_root"], r.x + 60);
  // X reports in an event the state just before it, so the release of button 1 still carries the
  // bit of button 1.
  EXPECT_EQ(events[0]["state"].get<unsigned>() & kButton1Mask, kButton1Mask);

  // Another button, with a point and modifiers; only its press is posted.
  w.clearEvents();
  down = desktop().runZivraJson(requestJson({{"op", "mouse_down"},
                                             {"x", r.x + 30},
                                             {"y", r.y + 30},
                                             {"button", "middle"},
                                             {"modifiers", "alt"},
                                             {"settle_ms", 0}}));
  EXPECT_EQ(down.value("ok", false), true) << down;
  EXPECT_EQ(desktop().x().buttonsDown(), std::vector<int>{2});
  // The modifier is held only around the press. Alt is up again once the helper has answered,
  // although the button remains down.
  EXPECT_TRUE(desktop().x().keysDown().empty());
  up = desktop().runZivraJson(requestJson(
      {{"op", "mouse_up"}, {"x", r.x + 30}, {"y", r.y + 30}, {"button", "middle"}, {"settle_ms", 0}}));
  EXPECT_EQ(up.value("ok", false), true) << up;
  sentinelClick(w, r.x + 5, r.y + 5);
  // The middle button of the two requests, then the sentinel's button 1. One entry each shows that
  // mouse_down posted no release and mouse_up no press.
  EXPECT_EQ(buttonsOf(w.events(), "button_press"), (std::vector<int>{2, 1}));
  EXPECT_EQ(buttonsOf(w.events(), "button_release"), (std::vector<int>{2, 1}));
  EXPECT_EQ(w.eventsNamed("button_press")[0]["state"].get<unsigned>() & 0xff, kMod1Mask);
  EXPECT_EQ(w.eventsNamed("button_release")[0]["state"].get<unsigned>() & kButton2Mask,
            kButton2Mask);
}

// Regression: a click while "mouse_down" held a button dragged the held button from where it
// went down to the click, and answered ok.
TEST_F(InputDesktopTest, AClickFirstReleasesAHeldButtonWhereThePointerIs) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  const struct {
    const char* held;
    int heldButton;
    // The bit that stands in the event state while the held button is down; a motion carrying it
    // would be a drag.
    unsigned heldMask;
    const char* op;
    int clicked;
    size_t clicks;
  } cases[] = {
      {"left", 1, kButton1Mask, "click", 1, 1},
      {"right", 3, 0x400, "double_click", 1, 2},
      {"middle", 2, kButton2Mask, "right_click", 3, 1},
      {"left", 1, kButton1Mask, "triple_click", 1, 3},
  };
  // The button goes down and the click is made at different points, so the position of an event
  // tells which of the two it belongs to.
  const int downX = r.x + 20, downY = r.y + 20, clickX = r.x + 150, clickY = r.y + 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, then " + c.op);
    w.clearEvents();
    Json down = desktop().runZivraJson(requestJson(
        {{"op", "mouse_down"}, {"x", downX}, {"y", downY}, {"button", c.held}, {"settle_ms", 0}}));
    EXPECT_EQ(down.value("ok", false), true) << down;
    ASSERT_EQ(desktop().x().buttonsDown(), std::vector<int>{c.heldButton});
    Json clicked = desktop().runZivraJson(
        requestJson({{"op", c.op}, {"x", clickX}, {"y", clickY}, {"settle_ms", 0}}));
    EXPECT_EQ(clicked.value("ok", false), true) << clicked;
    EXPECT_TRUE(desktop().x().buttonsDown().empty());
    sentinelClick(w, r.x + 5, r.y + 5);
    std::vector<Json> releases;
    for (const Json& e : w.eventsNamed("button_release")) {
      // When the held and the clicked button are the same, this list also holds the releases of
      // the click and of the sentinel. The first entry is the release of the held button, since it
      // has to happen before the click.
      if (e["button"] == c.heldButton) releases.push_back(e);
    }
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases[0]["x_root"], downX) << "released where it was held";
    EXPECT_EQ(releases[0]["y_root"], downY);
    for (const Json& e : w.eventsNamed("motion")) {
      // The pointer has to travel to the click point, and on that way the held button must already
      // be up. Otherwise whatever lay under it would be dragged along.
      EXPECT_EQ(e["state"].get<unsigned>() & c.heldMask, 0u) << "dragged: " << e;
    }
    size_t presses = 0;
    for (const Json& e : w.eventsNamed("button_press")) {
      // Passes over the press of mouse_down and that of the sentinel, which were made at other
      // points.
      if (e["x_root"] != clickX || e["y_root"] != clickY) continue;
      ++presses;
      EXPECT_EQ(e["button"], c.clicked);
      EXPECT_EQ(e["state"].get<unsigned>() & c.heldMask, 0u) << e;
    }
    EXPECT_EQ(presses, c.clicks);
  }
}

TEST_F(InputDesktopTest, DragAlongAPathPressesAtTheFirstPointAndReleasesAtTheLast) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  Json path = Json::array();
  const int points[][2] = {{20, 20}, {120, 30}, {60, 150}, {200, 100}};
  // The x values are numbers and the y values strings, so this also shows that path points take
  // numeric strings. The request carries x and to_x as well, both 0; with a path present they must
  // have no effect.
  for (const auto& p : points) path.push_back({{"x", r.x + p[0]}, {"y", std::to_string(r.y + p[1])}});
  Json response = desktop().runZivraJson(
      requestJson({{"op", "drag"}, {"path", path}, {"x", 0}, {"to_x", 0}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  ASSERT_TRUE(w.waitForEvent("button_release"));
  std::vector<Json> presses = w.eventsNamed("button_press");
  std::vector<Json> releases = w.eventsNamed("button_release");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0]["x_root"], r.x + 20);
  EXPECT_EQ(presses[0]["y_root"], r.y + 20);
  EXPECT_EQ(releases[0]["x_root"], r.x + 200);
  EXPECT_EQ(releases[0]["y_root"], r.y + 100);
  std::vector<std::pair<int, int>> dragged;
  for (const Json& e : w.eventsNamed("motion")) {
    // Motion on the way to the first point happens before the press and carries no button bit, so
    // it is left out.
    if (e["state"].get<unsigned>() & kButton1Mask) {
      dragged.emplace_back(e["x_root"].get<int>() - r.x, e["y_root"].get<int>() - r.y);
    }
  }
  // One motion per remaining point, without steps in between, unlike a drag given by two points.
  // The first point is absent, because the button goes down there.
  EXPECT_EQ(dragged, (std::vector<std::pair<int, int>>{{120, 30}, {60, 150}, {200, 100}}));
}

// A fault anywhere rejects the whole request: in "a ctrl+Page_Dawn" the valid first stroke must
// not be sent either. An unusable path is an error even when x, y, to_x and to_y are given too, so
// there is no falling back on them. Button names are case-sensitive, and hold_ms is tested just
// outside both ends of its range, at -1 and 10001.
TEST_F(InputDesktopTest, NewFieldsFailBeforeAnythingIsPosted) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  const struct {
    Json request;
    const char* error;
  } cases[] = {
      {{{"op", "click"}, {"x", 5}, {"y", 5}, {"button", "up"}}, "bad_request: unknown button: up"},
      {{{"op", "triple_click"}, {"x", 5}, {"y", 5}, {"button", 2}},
       "bad_request: unknown button: 2"},
      {{{"op", "mouse_down"}, {"button", "Left"}}, "bad_request: unknown button: Left"},
      {{{"op", "click"}, {"x", 5}, {"y", 5}, {"modifiers", "ctrl+hyper"}},
       "bad_request: unknown modifier: hyper"},
      {{{"op", "move"}, {"x", 5}, {"y", 5}, {"modifiers", Json::array({"shift", "win"})}},
       "bad_request: unknown modifier: win"},
      {{{"op", "scroll"}, {"dy", 1}, {"modifiers", "fnord"}}, "bad_request: unknown modifier: fnord"},
      {{{"op", "mouse_up"}, {"modifiers", "x"}}, "bad_request: unknown modifier: x"},
      {{{"op", "drag"}, {"path", Json::array({{{"x", 1}, {"y", 1}}})}},
       "bad_request: path needs at least two points with x and y"},
      {{{"op", "drag"}, {"path", Json::array({{{"x", 1}, {"y", 1}}, {{"x", 2}}})}},
       "bad_request: path needs at least two points with x and y"},
      {{{"op", "drag"}, {"path", "1,1 2,2"}, {"x", 1}, {"y", 1}, {"to_x", 2}, {"to_y", 2}},
       "bad_request: path needs at least two points with x and y"},
      {{{"op", "press"}}, "bad_request: keys is required"},
      {{{"op", "press"}, {"keys", 5}}, "bad_request: keys is required"},
      {{{"op", "press"}, {"keys", " "}}, "bad_request: empty key"},
      {{{"op", "press"}, {"keys", "a +"}}, "bad_request: empty key"},
      {{{"op", "press"}, {"keys", "a ctrl+"}}, "bad_request: empty key"},
      {{{"op", "press"}, {"keys", "+a"}}, "bad_request: empty key"},
      {{{"op", "press"}, {"keys", "a hyper+b"}}, "bad_request: unknown modifier: hyper"},
      {{{"op", "press"}, {"keys", "a ctrl+Page_Dawn"}}, "bad_request: unknown key: Page_Dawn"},
      {{{"op", "press"}, {"keys", "a"}, {"hold_ms", 10001}},
       "bad_request: hold_ms must be a number from 0 to 10000"},
      {{{"op", "press"}, {"keys", "a"}, {"hold_ms", -1}},
       "bad_request: hold_ms must be a number from 0 to 10000"},
      {{{"op", "press"}, {"keys", "a"}, {"hold_ms", "soon"}},
       "bad_request: hold_ms must be a number from 0 to 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    expectBareFailure(desktop().runZivraJson(c.request.dump()), c.error);
  }
  PixelRect r = inside(w);
  sentinelClick(w, r.x + 5, r.y + 5);
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
  // The one press is the sentinel's, so no rejected request clicked.
  EXPECT_EQ(w.eventsNamed("button_press").size(), 1u);
}

// Regression: an op whose capture region covered no pixel of the display acted first (a button
// could be left down by "mouse_down") and then answered bad_request, so a caller that retried
// acted twice.
TEST_F(InputDesktopTest, ARegionOffTheDisplayIsRefusedBeforeActing) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  const int x = r.x + 40, y = r.y + 40;
  w.clearEvents();
  // The region starts far beyond the right and bottom edges of the screen, so it covers no pixel
  // of it, whatever its size.
  const Json off{{"region", {{"x", 50000}, {"y", 50000}, {"width", 100}, {"height", 100}}}};
  const Json requests[] = {
      {{"op", "click"}, {"x", x}, {"y", y}},
      {{"op", "triple_click"}, {"x", x}, {"y", y}},
      {{"op", "mouse_down"}, {"x", x}, {"y", y}},
      {{"op", "mouse_up"}, {"x", x}, {"y", y}},
      {{"op", "drag"}, {"x", x}, {"y", y}, {"to_x", x + 50}, {"to_y", y + 50}},
      {{"op", "scroll"}, {"x", x}, {"y", y}, {"dy", -3}},
      {{"op", "move"}, {"x", x}, {"y", y}},
      {{"op", "type"}, {"text", "abc"}},
      {{"op", "key"}, {"keys", "ctrl+a"}},
      {{"op", "press"}, {"keys", "b Return"}},
  };
  for (const Json& request : requests) {
    SCOPED_TRACE(request.dump());
    Json sent = request;
    sent["settle_ms"] = 0;
    sent["capture"] = off;
    // This bad_request comes with the snapshot fields, unlike the faults of request format that
    // expectBareFailure checks.
    expectSnapshotFailure(desktop().runZivraJson(sent.dump()), request["op"],
                          "bad_request: region covers no pixel of the display");
    // Checked after each request, because a later one such as mouse_up could release a button that
    // mouse_down had left pressed and hide the fault.
    EXPECT_TRUE(desktop().x().buttonsDown().empty());
  }
  sentinelClick(w, r.x + 5, r.y + 5);
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
  EXPECT_EQ(w.eventsNamed("button_press").size(), 1u);
  // The sentinel's own motion is the only one permitted. A refused operation that had still moved
  // the pointer would show up at x,y instead.
  for (const Json& e : w.eventsNamed("motion")) {
    EXPECT_EQ(e["x_root"], r.x + 5) << e;
    EXPECT_EQ(e["y_root"], r.y + 5) << e;
  }
}

// Empty keys would be refused as "empty key" if they were read. Getting secure_input instead shows
// that the grab is examined first.
TEST_F(InputDesktopTest, PressChecksTheGatesFirst) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  std::unique_ptr<KeyboardGrab> grab = desktop().x().grabKeyboard();
  ASSERT_TRUE(grab);
  expectSnapshotFailure(desktop().runZivraJson(R"({"op":"press","keys":""})"), "press",
                        "secure_input");
}

// "press" reaches the window as the named keys under any layout; the keymap is as before.
class PressLayoutTest : public InputDesktopTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PressLayoutTest, KeysymNamesArriveAsThoseKeys) {
  // Set before the keymap is recorded, so the final comparison is against the layout under test
  // and not the US layout of SetUp.
  ASSERT_EQ(desktop().run({"setxkbmap", "-layout", GetParam()}).status, 0);
  std::optional<Keymap> before = desktop().x().keymap();
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  Json response = desktop().runZivraJson(requestJson(
      {{"op", "press"},
       {"keys", "ctrl+shift+Prior KP_Enter page_down Delete F13 XF86AudioMute plus super+Insert"},
       {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  PixelRect r = inside(w);
  sentinelClick(w, r.x + 5, r.y + 5);
  std::vector<std::string> keys;
  std::vector<Json> presses = w.eventsNamed("key_press");
  for (const Json& e : presses) {
    // Takes the modifier keys out, so that the list can be compared with the named keys in their
    // order. The server reports the key asked for as "page_down" under its X name, "Next".
    std::string name = e.value("keysym_name", "");
    if (name != "Shift_L" && name != "Control_L" && name != "Super_L") keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Prior", "KP_Enter", "Next", "Delete", "F13",
                                            "XF86AudioMute", "plus", "Insert"}));
  // Only the keys written with modifiers are checked for state. For "plus" it depends on the
  // layout, since some need Shift for that character and others do not.
  for (const Json& e : presses) {
    unsigned state = e["state"].get<unsigned>() & 0xff;
    if (e["keysym_name"] == "Prior") {
      EXPECT_EQ(state, kShiftMask | kControlMask);
    }
    if (e["keysym_name"] == "Insert") {
      EXPECT_EQ(state, kMod4Mask);
    }
  }
  EXPECT_EQ(w.eventsNamed("key_release").size(), presses.size());
  EXPECT_EQ(desktop().x().keymap(), before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PressLayoutTest, ::testing::Values("us", "de", "fr"));

// A modifier named alone is pressed as a key, here the left Shift. The hold is measured between
// the event time stamps: a little under 400 ms is allowed for, while the upper bound catches a key
// that stays down much too long.
TEST_F(InputDesktopTest, PressHoldsTheKeyForHoldMs) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  Json response = desktop().runZivraJson(
      requestJson({{"op", "press"}, {"keys", "shift"}, {"hold_ms", 400}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  ASSERT_TRUE(w.waitForEvent("key_release"));
  std::vector<Json> presses = w.eventsNamed("key_press");
  std::vector<Json> releases = w.eventsNamed("key_release");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0]["keysym_name"], "Shift_L");
  int64_t held = releases[0]["time"].get<int64_t>() - presses[0]["time"].get<int64_t>();
  EXPECT_GE(held, 390);
  EXPECT_LT(held, 1000);
}

// Regression: "ctrl++" (zoom in) pressed Control alone and answered ok.
TEST_F(InputDesktopTest, PressReadsAPlusAfterAPlusAsThePlusKey) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  const struct {
    const char* keys;
    unsigned mask;
  } cases[] = {
      {"ctrl++", kControlMask},
      {"alt++", kMod1Mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    w.clearEvents();
    Json response =
        desktop().runZivraJson(requestJson({{"op", "press"}, {"keys", c.keys}, {"settle_ms", 0}}));
    EXPECT_EQ(response.value("ok", false), true) << response;
    PixelRect r = inside(w);
    sentinelClick(w, r.x + 5, r.y + 5);
    std::vector<Json> plus;
    for (const Json& e : w.eventsNamed("key_press")) {
      // Picks out the presses of the plus character, 0x2b; the modifier keys appear in the same
      // list and must not be counted.
      if (e["keysym"] == 0x2b) plus.push_back(e);
    }
    ASSERT_EQ(plus.size(), 1u);
    // Tests only that the wanted bit is present instead of comparing the whole state, because on
    // the US layout the plus character needs Shift as well.
    EXPECT_EQ(plus[0]["state"].get<unsigned>() & c.mask, c.mask);
  }
}

// With a Russian group active, a combination's Latin key is the physical key that holds it in
// the first group, as toolkits match shortcuts; no spare keycode is bound for it.
TEST_F(InputDesktopTest, CombinationKeysInANonLatinGroupAreThePhysicalLatinKeys) {
  ASSERT_EQ(desktop().run({"setxkbmap", "-layout", "us,ru", "-option", "grp:caps_toggle"}).status,
            0);
  std::optional<Keymap> before = desktop().x().keymap();
  ASSERT_TRUE(before.has_value());
  std::optional<int> groupKey = before->keycodeOf(0xfe08);  // ISO_Next_Group
  ASSERT_TRUE(groupKey.has_value());
  XClient& x = desktop().x();
  ASSERT_TRUE(x.fakeKey(*groupKey, true) && x.fakeKey(*groupKey, false));
  // Confirms that the second group is active. In the first group the Latin letters would be typed
  // directly and the test would prove nothing.
  ASSERT_EQ((x.pointer()->mask >> 13) & 3, 1);
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  const struct {
    Json request;
    uint32_t latin;
    unsigned mask;
  } cases[] = {
      {{{"op", "key"}, {"keys", "ctrl+shift+z"}}, 'z', kControlMask | kShiftMask},
      {{{"op", "key"}, {"keys", "ctrl+s"}}, 's', kControlMask},
      {{{"op", "press"}, {"keys", "ctrl+q"}}, 'q', kControlMask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    w.clearEvents();
    Json request = c.request;
    request["settle_ms"] = 0;
    Json response = desktop().runZivraJson(request.dump());
    EXPECT_EQ(response.value("ok", false), true) << response;
    PixelRect r = inside(w);
    sentinelClick(w, r.x + 5, r.y + 5);
    std::vector<Json> presses = w.eventsNamed("key_press");
    ASSERT_FALSE(presses.empty());
    // Compared by keycode, since the keysym seen in this group is a Cyrillic letter. A Latin
    // letter missing from the keymap gives -1, which no event carries, so the check fails instead
    // of matching by chance.
    EXPECT_EQ(presses.back()["keycode"], before->keycodeOf(c.latin).value_or(-1));
    EXPECT_EQ(presses.back()["state"].get<unsigned>() & 0xff, c.mask);
    // Seen in the Russian group, as a user pressing that key would be.
    EXPECT_EQ((presses.back()["state"].get<unsigned>() >> 13) & 3, 1u);
    EXPECT_TRUE(w.eventsNamed("mapping").empty()) << "a keycode was bound";
  }
  EXPECT_EQ(x.keymap(), before);
  // Returns to the first group, which the keyboard state would otherwise keep; the results are not
  // checked because this is only cleaning up.
  x.fakeKey(*groupKey, true), x.fakeKey(*groupKey, false);
}

// Real effects in xterm (its default "fixed" font: 6 x 13 pixel cells, 2 pixels of border).
class XtermTest : public InputDesktopTest {
 protected:
  void SetUp() override {
    InputDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    out_ = dir_.file("pasted");
    // Recorded before xterm starts, so that its window can be recognised as the one that was not
    // there before.
    std::vector<WindowId> before = desktop().x().clientStacking();
    xterm_ = Process::start(
        {"xterm", "-geometry", "60x6+300+300", "-xrm",
         "XTerm*VT100.translations: #override Shift <Btn1Down>: start-extend()", "-e", "sh", "-c",
         "printf 'first line here\\nsecond line there\\n'; stty -echo; cat > " + out_},
        environmentWith({{"DISPLAY", desktop().display()}}));
    ASSERT_TRUE(xterm_.running());
    // Stores the id while waiting; the lambda returns false as long as no new window is viewable.
    ASSERT_TRUE(waitUntil([&] { return (term_ = newViewableClient(before)) != 0; }));
    ASSERT_TRUE(desktop().x().activate(term_));
    std::optional<PixelRect> rect = desktop().x().windowRect(term_);
    ASSERT_TRUE(rect.has_value());
    rect_ = *rect;
    std::this_thread::sleep_for(500ms);  // the text is printed
  }
  void TearDown() override {
    // The terminal is closed before the base class resets the layout and checks for held keys and
    // buttons.
    xterm_.stop();
    InputDesktopTest::TearDown();
  }
  // The middle of a character cell: the border of 2, then 6 pixels per column, then half a cell.
  // Column 3 is at 2 + 18 + 3 = 23 pixels from the window's left edge.
  int column(int c) const { return rect_.x + 2 + 6 * c + 3; }
  // The same for lines, with 13 pixels per row: row 1 is at 2 + 13 + 6 = 21 pixels from the top.
  int row(int r) const { return rect_.y + 2 + 13 * r + 6; }

  // Declared before the process that writes into it, so it is destroyed after that process object.
  TempDir dir_;
  std::string out_;
  Process xterm_;
  WindowId term_ = 0;
  PixelRect rect_;
};

// The positions follow from the printed text. In "first line here", column 3 lies in "first" and
// column 7 in "line"; column 8 of the second row lies in its "line". The selection is read back
// from PRIMARY as another program would get it, because xterm shows it only as pixels.
TEST_F(XtermTest, TripleClickSelectsTheLineShiftClickExtendsMiddleClickPastes) {
  Json response = desktop().runZivraJson(requestJson(
      {{"op", "triple_click"}, {"x", column(3)}, {"y", row(0)}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  std::optional<std::string> line;
  // The whole line, up to its end.
  EXPECT_TRUE(waitUntil(
      [&] {
        line = primaryText(desktop().display());
        return line == "first line here" || line == "first line here\n";
      },
      5s))
      << line.value_or("(none)");

  // A word, then shift+click on the next line extends the selection to there (xterm is told
  // that shift+button 1 extends; its default leaves extending to button 3).
  // Past xterm's multi-click time (250 ms), so the next press starts a count of its own.
  std::this_thread::sleep_for(400ms);
  response = desktop().runZivraJson(requestJson(
      {{"op", "double_click"}, {"x", column(7)}, {"y", row(0)}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  // Assigns and compares in one expression, so that the last value seen is still at hand for the
  // failure message.
  EXPECT_TRUE(waitUntil([&] { return (line = primaryText(desktop().display())) == "line"; }, 5s))
      << line.value_or("(none)");
  // Another pause beyond the multi-click time, so that the shift+click is not counted as the third
  // click of the double-click before it.
  std::this_thread::sleep_for(400ms);
  response = desktop().runZivraJson(requestJson({{"op", "click"},
                                                 {"x", column(8)},
                                                 {"y", row(1)},
                                                 {"modifiers", "shift"},
                                                 {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  EXPECT_TRUE(waitUntil(
      [&] {
        line = primaryText(desktop().display());
        // Looks for the part that must be included instead of the whole selection, since how far
        // it reaches into the second line is up to xterm's way of extending by words.
        return line && line->find("line here\nsecond") != std::string::npos;
      },
      5s))
      << line.value_or("(none)");

  // The middle button pastes PRIMARY into the terminal, where cat writes it out after Return.
  std::string selected = line.value_or("");
  response = desktop().runZivraJson(requestJson(
      {{"op", "click"}, {"x", column(20)}, {"y", row(4)}, {"button", "middle"}, {"settle_ms", 0}}));
  EXPECT_EQ(response.value("ok", false), true) << response;
  // The terminal hands its input to cat line by line, so the last pasted line reaches the file
  // only after Return.
  response = desktop().runZivraJson(R"({"op":"press","keys":"Return","settle_ms":0})");
  EXPECT_EQ(response.value("ok", false), true) << response;
  std::optional<std::string> pasted;
  EXPECT_TRUE(waitUntil([&] { return (pasted = readFile(out_)).value_or("").size() > selected.size(); }, 5s));
  // If the selection already ends in a line break, it is taken off here, so that exactly one is
  // expected at the end of the file.
  if (!selected.empty() && selected.back() == '\n') selected.pop_back();
  EXPECT_EQ(pasted.value_or(""), selected + "\n");
}

// A stop request in the middle of a gesture or of typing: what was pressed is released, the
// keymap put back, and the run still ends with one response line.
class StopSignalTest : public InputDesktopTest {
 protected:
  // Starts the helper with `request`, waits until `started` holds for the fixture's events,
  // sends SIGTERM and returns what the helper wrote.
  std::string interrupt(FixtureWindow& w, const Json& request,
                        const std::function<bool(const std::vector<Json>&)>& started) {
    // A directory for the output of this one run; the file is read before the directory goes out
    // of scope.
    TempDir dir;
    std::string out = dir.file("out");
    // Started as a separate process and not through runZivraJson, because the test has to act
    // while the helper is still running.
    Process zivra = Process::start({zivraPath(), request.dump()},
                                   environmentWith({{"DISPLAY", desktop().display()}}), out);
    EXPECT_TRUE(zivra.running());
    // The signal must arrive in the middle of the work. Sent earlier, it could reach the helper
    // before anything was pressed, and there would be nothing to release.
    EXPECT_TRUE(w.waitForEvents(started));
    zivra.signal(SIGTERM);
    // An interrupted run still ends by itself with status 0; the failure is told by the response
    // line, not by the exit status.
    EXPECT_EQ(zivra.wait(10s), 0);
    return readFile(out).value_or("");
  }
};

TEST_F(StopSignalTest, DuringADragReleasesTheButton) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  PixelRect r = inside(w);
  Json request = {
      {"op", "drag"}, {"x", r.x + 10}, {"y", r.y + 10}, {"to_x", r.x + 300}, {"to_y", r.y + 200}};
  std::string out = interrupt(w, request, [](const std::vector<Json>& events) {
    return !named(events, "button_press").empty();
  });
  // Compares the complete output, so it must be exactly one line, without a second response or a
  // partial one.
  EXPECT_EQ(out, R"({"error":"interrupted","ok":false,"op":"drag"})"
                 "\n");
  // Asked of the server, which would keep the button down after the helper is gone if the helper
  // had not released it.
  EXPECT_TRUE(desktop().x().buttonsDown().empty());
  ASSERT_TRUE(w.waitForEvent("button_release"));
  // Stopped part way: the release came before the gesture reached its end.
  EXPECT_NE(w.eventsNamed("button_release")[0]["x_root"], r.x + 300);
}

TEST_F(StopSignalTest, DuringTypingReleasesTheKeysAndRestoresTheKeymap) {
  std::optional<Keymap> before = desktop().x().keymap();
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  std::string text;
  // Sixty rounds of five letters and a space, 360 characters in all, so that a signal sent after
  // ten key presses arrives long before the end. The letters are ones the US layout lacks, so
  // temporary bindings are in use when it comes.
  for (int i = 0; i < 60; ++i) text += "\u00e9\u00f1\u20ac\u4e2d\u00c5 ";
  std::string out = interrupt(
      w, {{"op", "type"}, {"text", text}},
      [](const std::vector<Json>& events) { return named(events, "key_press").size() >= 10; });
  EXPECT_EQ(out, R"({"error":"interrupted","ok":false,"op":"type"})"
                 "\n");
  EXPECT_TRUE(desktop().x().keysDown().empty());
  // The bindings made for the letters so far must be undone on this path too; otherwise the user
  // would be left with an altered keyboard.
  EXPECT_EQ(desktop().x().keymap(), before);
  // What did arrive is a correct beginning of the text.
  std::string typed = typedText(w.events());
  // Shorter than the whole text, which shows that the signal did interrupt the typing and did not
  // come after its end.
  EXPECT_LT(typed.size(), text.size());
  // Compares as many bytes as have arrived with the start of the text: characters may be missing
  // at the end, but none may be wrong or left out in between.
  EXPECT_EQ(text.compare(0, typed.size(), typed), 0);
}

}  // namespace
}  // namespace zivra::testing
