// The helper is asked to stop (SIGTERM, SIGINT, SIGHUP) while it holds a button or keys down,
// while it has keys of the keymap bound to characters of its own, and with Caps Lock switched off
// for typing. Whatever it answers, once it has gone no button and no key is down, the keymap is
// the one from before and Caps Lock is as it was; its output is at most one JSON line, with
// nothing on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop.h"
#include "tests/faults/background_run.h"
#include "tests/faults/repeated.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCapsLockKeysym = 0xffe5;
constexpr std::uint16_t kLockMask = 2;

size_t count(const std::vector<Json>& events, const std::string& name) {
  return static_cast<size_t>(std::count_if(
      events.begin(), events.end(), [&](const Json& e) { return e.value("event", "") == name; }));
}

struct StopCase {
  std::string name;
  std::vector<int> signals;  // sent together
  enum Gesture { kDrag, kType, kKey, kPress, kModifiedGesture } gesture;
  std::string text;  // typed, the key combination pressed, or a gesture's request as JSON
  size_t after;      // drag: motions with the button held; otherwise key presses
  bool capsLock = false;
  // When set, the signal goes this long after the start instead of after `after` events.
  std::optional<std::chrono::milliseconds> at = std::nullopt;
};

// `count` distinct characters that no keymap has (sixty: more than the spare keycodes can hold
// at once, so keycodes are bound, waited on and bound again while the signal arrives).
std::string manyBoundCharacters(char32_t count = 60) {
  std::string text;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + count; ++cp) {
    text += static_cast<char>(0xe0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return text;
}

// True iff the process lets SIGTERM through now: its main thread's mask (from /proc) does not
// block it, and the thread is not in sigtimedwait, during which the mask shows the signals it
// waits for as unblocked though they are held back.
bool letsStopsThrough(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream syscall(dir + "/syscall");
  long number = -1;
  if (!(syscall >> number) || number == SYS_rt_sigtimedwait) return false;
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) == 0;
  }
  return false;
}

// Waits until letsStopsThrough holds on two looks 20 ms apart; false when `timeout` passes first.
bool waitUntilStopsAreLetThrough(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool before = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool now = letsStopsThrough(pid);
    if (now && before) return true;
    before = now;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class StopSignalTest : public DesktopTest {
 protected:
  void TearDown() override {
    if (lockOn()) toggleCapsLock();
  }

  bool lockOn() {
    std::optional<PointerState> p = desktop().x().pointer();
    return p && (p->mask & kLockMask) != 0;
  }

  void toggleCapsLock() {
    std::optional<Keymap> map = desktop().x().keymap();
    ASSERT_TRUE(map);
    std::optional<int> caps = map->keycodeOf(kCapsLockKeysym);
    ASSERT_TRUE(caps);
    ASSERT_TRUE(desktop().x().fakeKey(*caps, true));
    ASSERT_TRUE(desktop().x().fakeKey(*caps, false));
  }
};

TEST_F(StopSignalTest, NothingIsLeftHeldOrRemapped) {
  const std::string mixed = repeated("Hello World \u00e9\u00df\u20ac\u4e2d QUIET ", 12);
  std::vector<StopCase> cases = {
      {"SIGTERM as the drag presses", {SIGTERM}, StopCase::kDrag, "", 0},
      {"SIGINT as the drag presses", {SIGINT}, StopCase::kDrag, "", 0},
      {"SIGHUP half way through the drag", {SIGHUP}, StopCase::kDrag, "", 6},
      {"SIGTERM while typing capitals and bound characters", {SIGTERM}, StopCase::kType, mixed, 8},
      {"SIGINT while typing", {SIGINT}, StopCase::kType, mixed, 30},
      {"SIGINT while typing under Caps Lock", {SIGINT}, StopCase::kType, mixed, 12, true},
      {"SIGTERM while keycodes are bound again",
       {SIGTERM},
       StopCase::kType,
       repeated(manyBoundCharacters(), 2),
       80},
      {"SIGTERM and SIGINT at once while typing", {SIGTERM, SIGINT}, StopCase::kType, mixed, 10},
      // The modifiers are held for the key's whole hold time; the signal may land in it.
      {"SIGTERM while a key combination is held",
       {SIGTERM},
       StopCase::kKey,
       "ctrl+shift+alt+cmd+f5",
       1},
      // The signal lands while the keys of "press" are held down for seconds.
      {"SIGTERM during a press hold", {SIGTERM}, StopCase::kPress, "ctrl+shift+Prior", 3},
      {"SIGINT during a held modifier alone", {SIGINT}, StopCase::kPress, "shift", 1},
      // Modifiers held around pointer gestures; the gesture is on its way when the signal comes.
      {"SIGTERM during a drag with modifiers",
       {SIGTERM},
       StopCase::kModifiedGesture,
       R"({"op":"drag","x":300,"y":300,"to_x":900,"to_y":600,"modifiers":"ctrl+shift"})",
       2},
      {"SIGTERM during a scroll with modifiers",
       {SIGTERM},
       StopCase::kModifiedGesture,
       R"({"op":"scroll","x":400,"y":400,"dy":-400,"modifiers":["ctrl"]})",
       1},
      {"SIGHUP during a triple click with modifiers",
       {SIGHUP},
       StopCase::kModifiedGesture,
       R"({"op":"triple_click","x":400,"y":400,"button":"middle","modifiers":"alt+shift"})",
       2},
      {"SIGTERM during a move with modifiers",
       {SIGTERM},
       StopCase::kModifiedGesture,
       R"({"op":"move","x":410,"y":410,"modifiers":"ctrl+shift+alt"})",
       1},
      // Before the press: nothing is pressed; the modifiers come up again.
      {"SIGTERM during a mouse_down with modifiers before its press",
       {SIGTERM},
       StopCase::kModifiedGesture,
       R"({"op":"mouse_down","x":420,"y":420,"button":"right","modifiers":"ctrl+alt+shift+cmd"})",
       1},
  };
  // 39 distinct characters cycled: each waits for its keycode to be bound, and a stop at a
  // moment between 0.45 and 1.2 s lands in that wait about one time in three, with Caps Lock
  // switched off for the typing. Eight moments spread over the stretch.
  const std::string cycled = repeated(manyBoundCharacters(39), 6);
  for (int ms = 450; ms <= 1200; ms += 107) {
    cases.push_back({"SIGTERM while a binding is pending, " + std::to_string(ms) + " ms in",
                     {SIGTERM},
                     StopCase::kType,
                     cycled,
                     0,
                     true,
                     std::chrono::milliseconds(ms)});
  }
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The window manager re-grabs its keys after each keymap change of the case before; on a
    // busy machine that delays the new window.
    FixtureWindow w =
        desktop().startFixture({.geometry = PixelRect{150, 150, 900, 600}, .readyTimeout = 60s});
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(desktop().x().activate(w.window()));
    std::optional<PixelRect> r = desktop().x().windowRect(w.window());
    ASSERT_TRUE(r);
    if (c.capsLock) toggleCapsLock();
    const bool lockBefore = lockOn();
    ASSERT_EQ(lockBefore, c.capsLock);
    std::optional<Keymap> keymapBefore = desktop().x().keymap();
    ASSERT_TRUE(keymapBefore);
    w.clearEvents();

    Json request = {{"settle_ms", 0}};
    switch (c.gesture) {
      case StopCase::kDrag:
        request.update(Json{{"op", "drag"},
                            {"x", r->x + 20},
                            {"y", r->y + 20},
                            {"to_x", r->x + 800},
                            {"to_y", r->y + 500}});
        break;
      case StopCase::kType:
        request.update(Json{{"op", "type"}, {"text", c.text}});
        break;
      case StopCase::kKey:
        request.update(Json{{"op", "key"}, {"keys", c.text}});
        break;
      case StopCase::kPress:
        request.update(Json{{"op", "press"}, {"keys", c.text}, {"hold_ms", 8000}});
        break;
      case StopCase::kModifiedGesture:
        request.update(Json::parse(c.text));
        break;
    }
    BackgroundRun run(desktop().display(), request.dump());
    ASSERT_TRUE(run.started());
    if (c.at) {
      std::this_thread::sleep_for(*c.at);
      ASSERT_TRUE(run.running()) << "the run ended before the signal";
    } else {
      ASSERT_TRUE(w.waitForEvents(
          [&](const std::vector<Json>& events) {
            if (c.gesture != StopCase::kDrag) return count(events, "key_press") >= c.after;
            if (count(events, "button_press") == 0) return false;
            size_t dragged = 0;
            for (const Json& e : events) {
              if (e.value("event", "") == "motion" && (e.value("state", 0) & 0x100) != 0) ++dragged;
            }
            return dragged >= c.after;
          },
          20s));
    }
    for (int signal : c.signals) EXPECT_TRUE(run.signal(signal));
    RunResult result = run.finish(20s);

    EXPECT_TRUE(answeredOrStopped(result, c.signals));
    if (!result.out.empty()) {
      Json response = parseResponse(result);
      EXPECT_EQ(response.value("op", ""), request["op"].get<std::string>()) << response;
    }
    if (request["op"] == "mouse_down" && result.out.find("\"ok\":true") != std::string::npos) {
      // The signal came only after the press: that button stays down by design.
      desktop().x().fakeButton(3, false);
    }
    EXPECT_TRUE(desktop().x().buttonsDown().empty());
    EXPECT_TRUE(desktop().x().keysDown().empty());
    EXPECT_EQ(desktop().x().keymap(), keymapBefore) << "the keymap was not put back";
    EXPECT_EQ(lockOn(), lockBefore) << "Caps Lock was not put back";
    if (lockOn()) toggleCapsLock();
  }
}

// A stop during the wait after acting, whether a fixed pause or a wait for the screen to settle,
// ends the run by the signal before any answer, with no button or key held.
TEST_F(StopSignalTest, StopDuringTheSettleWaitEndsTheRun) {
  // A window that never stops changing keeps the settle wait going until its bound.
  FixtureWindow w = desktop().startFixture({.geometry = PixelRect{150, 150, 400, 300}, .args = {"--animate"}});
  ASSERT_TRUE(w.ready());
  std::optional<PixelRect> r = desktop().x().windowRect(w.window());
  ASSERT_TRUE(r);
  struct Case {
    std::string name;
    Json settle;
  } cases[] = {
      {"today's pause", {{"settle_ms", 5000}}},
      {"the fixed pause", {{"settle", "fixed"}, {"settle_ms", 5000}}},
      // The longest quiet interval: a loaded machine may hold the animation back for a while.
      {"the wait for the screen", {{"settle", "auto"}, {"settle_ms", 5000}, {"quiet_ms", 1000}}},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(c.name + ", signal " + std::to_string(signal));
      w.clearEvents();
      Json request = {{"op", "click"}, {"x", r->x + 30}, {"y", r->y + 30}};
      request.update(c.settle);
      BackgroundRun run(desktop().display(), request.dump());
      ASSERT_TRUE(run.started());
      // The release is the click's last event; once the stop signals are no longer held back
      // for the input, the run is in its wait.
      ASSERT_TRUE(w.waitForEvent("button_release", 1, 20s));
      ASSERT_TRUE(waitUntilStopsAreLetThrough(run.pid(), 20s));
      EXPECT_TRUE(run.signal(signal));
      RunResult result = run.finish(20s);
      EXPECT_EQ(result.out, "") << "answered instead of stopping";
      EXPECT_EQ(result.status, 128 + signal);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(desktop().x().buttonsDown().empty());
      EXPECT_TRUE(desktop().x().keysDown().empty());
    }
  }
}

}  // namespace
}  // namespace zivra::testing
