// The pointer and keyboard primitives: which events they post, in which order, with which
// pauses. The events' delivery is tested end to end (input_desktop_test.cc).
#include <gtest/gtest.h>

#include <limits>

#include "base/text.h"
#include "input/keyboard.h"
#include "input/pointer.h"
#include "tests/input/recording_sink.h"

namespace zivra::input {
namespace {

using platform::KeyEvent;
using platform::ModifierEvent;
using platform::MouseAction;
using platform::MouseEvent;
using platform::WheelEvent;
using testing::LeaveButtonsDown;
using testing::Pause;
using testing::RecordingSink;
using testing::Step;
using us = std::chrono::microseconds;

// clickState stays 0 for moves, drags and the press and release of a drag; only the click tests
// pass 1, 2 or 3. MouseEvent's fourth field is left at its default here, so a step that needs it
// set has to be built by hand, as the PressButton test does.
Step mouse(MouseAction action, Point at, int64_t clickState = 0) {
  return MouseEvent{action, at, clickState};
}
Step wait(int64_t microseconds) { return Pause{us(microseconds)}; }
// Named-key form: a virtual key code, flags and no text. The fifth field, the keysym, keeps its
// default.
Step key(uint16_t code, bool down, uint64_t flags = 0) { return KeyEvent{code, down, flags, {}}; }
// Text form: code 0, no flags, and the code points to type. keysymForVirtualKey maps code 0 to
// 'a', so the code alone does not mark an event as text; the non-empty string does.
Step text(std::u32string codePoints, bool down) { return KeyEvent{0, down, 0, codePoints}; }

// Built one by one: GCC 12 misreads brace-initialised vectors of this variant as uninitialised.
template <typename... S>
std::vector<Step> steps(S... each) {
  // The comma fold below runs left to right, so the steps land in argument order. Each argument is
  // taken by value and moved from once.
  std::vector<Step> all;
  (all.push_back(std::move(each)), ...);
  return all;
}

TEST(Click, DoubleClickCountsItsClicks) {
  RecordingSink sink;
  click(sink, {5, 7}, false, 2);
  // Both events of a click carry its running number, 1 and 1, then 2 and 2. The 60 ms pause
  // follows the last release as well, so the pauses add up to 40 + 2 * (25 + 60) = 210 ms.
  std::vector<Step> expected = {
      mouse(MouseAction::kMoved, {5, 7}),       wait(40000),
      mouse(MouseAction::kLeftDown, {5, 7}, 1), wait(25000),
      mouse(MouseAction::kLeftUp, {5, 7}, 1),   wait(60000),
      mouse(MouseAction::kLeftDown, {5, 7}, 2), wait(25000),
      mouse(MouseAction::kLeftUp, {5, 7}, 2),   wait(60000),
  };
  EXPECT_EQ(sink.steps, expected);
}

TEST(Click, RightClickAndCountsBelowOne) {
  struct Case {
    bool right;
    int64_t count;
    MouseAction down;
    MouseAction up;
  };
  // A count below one still clicks once: 0 and -5 both expect a single press and release with
  // click state 1, the same steps as count 1.
  for (Case c : {Case{true, 1, MouseAction::kRightDown, MouseAction::kRightUp},
                 Case{false, 0, MouseAction::kLeftDown, MouseAction::kLeftUp},
                 Case{true, -5, MouseAction::kRightDown, MouseAction::kRightUp}}) {
    SCOPED_TRACE(::testing::Message() << "right " << c.right << " count " << c.count);
    RecordingSink sink;
    click(sink, {1, 2}, c.right, c.count);
    std::vector<Step> expected = {
        mouse(MouseAction::kMoved, {1, 2}),
        wait(40000),
        mouse(c.down, {1, 2}, 1),
        wait(25000),
        mouse(c.up, {1, 2}, 1),
        wait(60000),
    };
    EXPECT_EQ(sink.steps, expected);
  }
}

TEST(Drag, SixteenEqualStepsEndingOnTheTarget) {
  RecordingSink sink;
  drag(sink, {0, 0}, {160, 80});
  std::vector<Step> expected = {mouse(MouseAction::kMoved, {0, 0}), wait(40000),
                                mouse(MouseAction::kLeftDown, {0, 0}), wait(60000)};
  // 160 / 16 = 10 and 80 / 16 = 5, so step i lands on (10i, 5i) and i = 16 is the target itself.
  // The start point gets no drag event of its own. These products are exact in double, so they
  // introduce no rounding into the comparison.
  for (int i = 1; i <= 16; ++i) {
    expected.push_back(mouse(MouseAction::kLeftDragged, {10.0 * i, 5.0 * i}));
    expected.push_back(wait(16000));
  }
  // The release repeats the target after the last 16 ms pause, and unlike a click it has no pause
  // behind it.
  expected.push_back(mouse(MouseAction::kLeftUp, {160, 80}));
  EXPECT_EQ(sink.steps, expected);
}

TEST(Scroll, OneEventPerLineOfTheLargerDelta) {
  struct Case {
    const char* label;
    std::optional<Point> at;
    int32_t dx;
    int32_t dy;
    size_t events;
    // The vertical part comes first, the reverse of the dx, dy order in which scroll takes its
    // arguments: dy = -3 gives {-1, 0}, dx = -4 gives {0, -1}.
    WheelEvent each;
  };
  // The number of events is the larger of |dx| and |dy|, but at least one, and each event carries
  // the sign of both deltas. So dx = 2 with dy = 5 expects five {1, 1} events, and 0 with 0
  // expects one {0, 0}.
  const Case cases[] = {
      {"three lines down", std::nullopt, 0, -3, 3, {-1, 0}},
      {"up", std::nullopt, 0, 2, 2, {1, 0}},
      {"both axes follow the larger", std::nullopt, 2, 5, 5, {1, 1}},
      {"horizontal only", std::nullopt, -4, 0, 4, {0, -1}},
      {"nothing at all is one empty event", std::nullopt, 0, 0, 1, {0, 0}},
      {"at a point", Point{30, 40}, 1, 0, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSink sink;
    scroll(sink, c.at, c.dx, c.dy);
    std::vector<Step> expected;
    // Without a point there is neither a motion nor its 40 ms pause; the wheel events come first.
    if (c.at) {
      expected.push_back(mouse(MouseAction::kMoved, *c.at));
      expected.push_back(wait(40000));
    }
    for (size_t i = 0; i < c.events; ++i) {
      expected.emplace_back(std::in_place_type<WheelEvent>, c.each);
      expected.push_back(wait(12000));
    }
    EXPECT_EQ(sink.steps, expected);
  }
}

TEST(LineDelta, TruncatesTowardZeroWithinThe32BitRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The range check applies to the truncated value: 2147483647.9 becomes 2147483647 and fits,
  // while 2147483648.0 does not. Values out of range, infinities, NaN and a missing value give 0
  // and are not clamped to the nearest limit.
  const struct {
    std::optional<double> value;
    int32_t delta;
  } cases[] = {
      {std::nullopt, 0},
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {2147483647.9, 2147483647},
      {-2147483648.9, std::numeric_limits<int32_t>::min()},
      {2147483648.0, 0},
      {-2147483649.0, 0},
      {inf, 0},
      {-inf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "none");
    EXPECT_EQ(lineDelta(c.value), c.delta);
  }
}

TEST(PressKey, HoldsTheKeyFifteenMillisecondsWithItsFlags) {
  RecordingSink sink;
  pressKey(sink, 17, 0x120000);
  // The flags travel in both key events, with no separate modifier events around them. Nothing is
  // waited after the release; the 8 ms gap seen in typeText is not part of pressKey.
  EXPECT_EQ(sink.steps, steps(key(17, true, 0x120000), wait(15000), key(17, false, 0x120000)));
}

TEST(TypeText, LineBreaksAndTabsAreNamedKeysEverythingElseCarriesText) {
  struct Case {
    const char* label;
    std::string input;
    std::vector<Step> expected;
    std::u32string carried;  // what the key events will carry, announced first
  };
  // Press and release both carry the whole text of one character, with no hold between them; the 8
  // ms pause comes after the pair.
  auto character = [](std::u32string cps) {
    return steps(text(cps, true), text(cps, false), wait(8000));
  };
  // The same 15 ms hold as pressKey, then the 8 ms pause that also follows a character.
  auto named = [](uint16_t code) {
    return steps(key(code, true), wait(15000), key(code, false), wait(8000));
  };
  auto join = [](std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Text is split into user-perceived characters, not code points, so a base with its combining
  // mark or two regional indicators share one pair of events. In "\r\n\n\r" the first two bytes
  // form one break, then LF and CR count one each, giving three Returns. Breaks and tabs are left
  // out of the carried text: "Hi\r\nyou" announces "Hiyou".
  const Case cases[] = {
      {"CR LF is one Return", "Hi\r\nyou",
       join({character(U"H"), character(U"i"), named(36), character(U"y"), character(U"o"),
             character(U"u")}),
       U"Hiyou"},
      {"lone CR and LF", "\r\n\n\r", join({named(36), named(36), named(36)}), U""},
      {"tab", "a\tb", join({character(U"a"), named(48), character(U"b")}), U"ab"},
      {"emoji with skin tone is one pair", "\U0001F44D\U0001F3FD",
       character(U"\U0001F44D\U0001F3FD"), U"\U0001F44D\U0001F3FD"},
      {"letter with combining mark is one pair", "e\u0301!",
       join({character(U"e\u0301"), character(U"!")}), U"e\u0301!"},
      {"flag sequence", "\U0001F1E9\U0001F1EA", character(U"\U0001F1E9\U0001F1EA"),
       U"\U0001F1E9\U0001F1EA"},
      {"CJK and euro", "中€", join({character(U"中"), character(U"€")}), U"中€"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSink sink;
    typeText(sink, c.input);
    EXPECT_EQ(sink.steps, c.expected);
    // The sink learns all the text it will carry first, so it can prepare the keyboard once.
    EXPECT_EQ(sink.prepared, c.carried);
  }
}


constexpr uint64_t kCtrlShift = kFlagControl | kFlagShift;

// One event covers the whole flag set, so Control with Shift is a single step down and a single
// step up.
Step modifiers(uint64_t flags, bool down) { return ModifierEvent{flags, down}; }

TEST(Click, TripleClickOfEveryButtonWithModifiersAroundIt) {
  const struct {
    Button button;
    MouseAction down;
    MouseAction up;
  } cases[] = {
      {Button::kLeft, MouseAction::kLeftDown, MouseAction::kLeftUp},
      {Button::kMiddle, MouseAction::kMiddleDown, MouseAction::kMiddleUp},
      {Button::kRight, MouseAction::kRightDown, MouseAction::kRightUp},
      {Button::kBack, MouseAction::kBackDown, MouseAction::kBackUp},
      {Button::kForward, MouseAction::kForwardDown, MouseAction::kForwardUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    RecordingSink sink;
    click(sink, {5, 7}, c.button, 3, kCtrlShift);
    // The modifiers go down after the move's pause and come up right after the last release,
    // before its pause.
    std::vector<Step> expected = steps(mouse(MouseAction::kMoved, {5, 7}), wait(40000),
                                       modifiers(kCtrlShift, true), wait(15000));
    for (int64_t i = 1; i <= 3; ++i) {
      expected.push_back(mouse(c.down, {5, 7}, i));
      expected.push_back(wait(25000));
      expected.push_back(mouse(c.up, {5, 7}, i));
      // The modifiers stay down across all three clicks; only the last release is followed by
      // theirs.
      if (i == 3) expected.push_back(modifiers(kCtrlShift, false));
      expected.push_back(wait(60000));
    }
    EXPECT_EQ(sink.steps, expected);
  }
}

TEST(Click, WithoutModifiersNothingChanges) {
  RecordingSink plain, viaButton;
  click(plain, {1, 2}, true, 2);
  // Flags of 0 must add neither modifier events nor their 15 ms pause, otherwise this would differ
  // from the overload that takes a bool, where true means the right button.
  click(viaButton, {1, 2}, Button::kRight, 2, 0);
  EXPECT_EQ(plain.steps, viaButton.steps);
}

TEST(ButtonNamed, FiveNamesExactly) {
  EXPECT_EQ(buttonNamed("left"), Button::kLeft);
  EXPECT_EQ(buttonNamed("middle"), Button::kMiddle);
  EXPECT_EQ(buttonNamed("right"), Button::kRight);
  EXPECT_EQ(buttonNamed("back"), Button::kBack);
  EXPECT_EQ(buttonNamed("forward"), Button::kForward);
  // The match is exact and case-sensitive; an empty or unknown name yields no button instead of
  // falling back to the left one.
  for (const char* name : {"Left", "", "button1", "up", "wheel"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(buttonNamed(name), std::nullopt);
  }
}

TEST(DragPath, OneMotionPerLaterPointAndTwoPointsAreTheSixteenStepDrag) {
  RecordingSink sink;
  // The first point is where the button goes down, so four points give three drag events. Each
  // later point is reached in one motion, without steps in between.
  const Point path[] = {{0, 0}, {10, 20}, {30, 20}, {30, 50}};
  dragPath(sink, path, kFlagShift);
  EXPECT_EQ(sink.steps,
            steps(mouse(MouseAction::kMoved, {0, 0}), wait(40000), modifiers(kFlagShift, true),
                  wait(15000), mouse(MouseAction::kLeftDown, {0, 0}), wait(60000),
                  mouse(MouseAction::kLeftDragged, {10, 20}), wait(16000),
                  mouse(MouseAction::kLeftDragged, {30, 20}), wait(16000),
                  mouse(MouseAction::kLeftDragged, {30, 50}), wait(16000),
                  mouse(MouseAction::kLeftUp, {30, 50}), modifiers(kFlagShift, false)));

  RecordingSink two, straight;
  // Exactly two points are the special case: the line is divided into sixteen motions, (10, 5),
  // (20, 10) and so on up to (160, 80), where the rule for longer paths would give just one.
  const Point pair[] = {{0, 0}, {160, 80}};
  dragPath(two, pair, 0);
  drag(straight, {0, 0}, {160, 80});
  EXPECT_EQ(two.steps, straight.steps);
}

TEST(Scroll, ModifiersHeldFromTheStartUntilTheLastWheelEvent) {
  RecordingSink sink;
  scroll(sink, std::nullopt, 0, 2, kFlagControl);
  // The modifiers come up directly after the last wheel event, and its 12 ms pause follows them,
  // the same order as in a click.
  EXPECT_EQ(sink.steps, steps(modifiers(kFlagControl, true), wait(15000), WheelEvent{1, 0},
                              wait(12000), WheelEvent{1, 0}, modifiers(kFlagControl, false),
                              wait(12000)));
}

TEST(MoveMouse, ModifiersAroundTheMove) {
  RecordingSink sink;
  moveMouse(sink, {3, 4}, kFlagCommand);
  // The motion is posted first; the modifiers then go down at the new position, are held for 15 ms
  // and come up.
  EXPECT_EQ(sink.steps, steps(mouse(MouseAction::kMoved, {3, 4}), modifiers(kFlagCommand, true),
                              wait(15000), modifiers(kFlagCommand, false)));
}

TEST(PressButton, PressOrReleaseOnlyAndThePressIsLeftDown) {
  RecordingSink down;
  pressButton(down, Point{9, 8}, Button::kMiddle, true, kFlagShift);
  // A press posts LeaveButtonsDown right after the button event and before the modifiers come up,
  // so the modifiers are released although the button is not. The click state stays 0.
  EXPECT_EQ(down.steps, steps(mouse(MouseAction::kMoved, {9, 8}), wait(40000),
                              modifiers(kFlagShift, true), wait(15000),
                              mouse(MouseAction::kMiddleDown, {9, 8}), LeaveButtonsDown{},
                              modifiers(kFlagShift, false)));
  // Without a point: where the pointer is, with no motion and no pause.
  RecordingSink up;
  pressButton(up, std::nullopt, Button::kLeft, false, 0);
  // The empty point goes with the fourth field set to true, which marks the event as having no
  // position of its own. A release posts no LeaveButtonsDown, and flags of 0 add no modifier
  // steps.
  EXPECT_EQ(up.steps, steps(MouseEvent{MouseAction::kLeftUp, {}, 0, true}));
}

TEST(PressStrokes, EachKeyHeldForTheHoldTimeFifteenMillisecondsApart) {
  RecordingSink sink;
  pressStrokes(sink, {{0xff55, kCtrlShift}, {0xff8d, 0}}, us(1000000));
  // A stroke is named by its keysym: the code is 0 and the text empty, so only the fifth field
  // says which key is meant.
  auto symbol = [](uint32_t keysym, bool down, uint64_t flags) {
    return Step(KeyEvent{0, down, flags, {}, keysym});
  };
  // The 15 ms pause stands between strokes only, with none after the last. Each stroke's flags go
  // into its own key events, so the second one is pressed with 0 and inherits nothing from the
  // first.
  EXPECT_EQ(sink.steps,
            steps(symbol(0xff55, true, kCtrlShift), wait(1000000), symbol(0xff55, false, kCtrlShift),
                  wait(15000), symbol(0xff8d, true, 0), wait(1000000), symbol(0xff8d, false, 0)));
}

}  // namespace
}  // namespace zivra::input
