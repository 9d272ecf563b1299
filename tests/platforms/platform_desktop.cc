/*
 * Puts an X11 desktop and a wlroots Wayland desktop behind one interface, so that the same test
 * can run on either. The classes keep no state of their own: they reach the desktops through
 * sharedDesktop() and sharedWaylandDesktop(), so what one test leaves there the next one meets.
 * ensureRunning() is the step that starts a desktop, and comes before startWindow(), which wraps a
 * fixture window in the common type. The fixtures log the wheel differently, and wheelSteps()
 * turns both logs into the same pair of counts. Programs are run by shared methods on top of each
 * desktop's env().
 */
#include "tests/platforms/platform_desktop.h"

#include <gtest/gtest.h>

#include "tests/desktop/desktop.h"
#include "tests/desktop/wayland_desktop.h"

namespace zivra::testing {
namespace {

class XWindow final : public TestWindow {
 public:
  explicit XWindow(FixtureWindow window) : window_(std::move(window)) {}
  bool ready() const override { return window_.ready(); }
  EventLogReader& log() override { return window_.log(); }
  pid_t pid() const override { return window_.pid(); }
  int64_t id() const override { return static_cast<int64_t>(window_.window()); }
  // Asked anew on each call, so a moved window gives its present place; an empty rectangle stands
  // for a window whose place is not found.
  PixelRect content() override { return sharedDesktop().x().windowRect(window_.window()).value_or(PixelRect{}); }

 private:
  FixtureWindow window_;
};

class WaylandWindow final : public TestWindow {
 public:
  explicit WaylandWindow(WaylandFixture window) : window_(std::move(window)) {}
  bool ready() const override { return window_.ready(); }
  EventLogReader& log() override { return window_.log(); }
  pid_t pid() const override { return window_.pid(); }
  int64_t id() const override { return window_.view().id; }
  PixelRect content() override {
    const Rect& r = window_.view().content;
    // The casts cut off any fraction: 10.9 becomes 10.
    return PixelRect{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                     static_cast<int>(r.height)};
  }

 private:
  WaylandFixture window_;
};

class X11Desktop final : public PlatformDesktop {
 public:
  std::string name() const override { return "x11"; }
  bool ensureRunning() override {
    TestDesktop& desktop = sharedDesktop();
    if (!desktop.running()) desktop.start();
    // Monitors set by an earlier test would otherwise stay on the shared desktop and change the
    // layout for the next.
    if (desktop.running() && desktop.monitorsSet()) desktop.setMonitors({});
    return desktop.running();
  }
  std::string startLog() const override { return sharedDesktop().startLog(); }
  int width() const override { return sharedDesktop().options().width; }
  int height() const override { return sharedDesktop().options().height; }

  std::unique_ptr<TestWindow> startWindow(const WindowSpec& spec) override {
    FixtureOptions options{.title = spec.title,
                           .geometry = PixelRect{spec.x, spec.y, spec.width, spec.height},
                           .color = spec.color};
    // Tests whether a value is present, not whether it is above zero, so a delay of 0 is passed on
    // too.
    if (spec.repaintAfterMs) options.args = {"--repaint-after", std::to_string(*spec.repaintAfterMs)};
    return std::make_unique<XWindow>(sharedDesktop().startFixture(options));
  }
  Env env() const override {
    return {{"DISPLAY", sharedDesktop().display()}, {"WAYLAND_DISPLAY", std::nullopt}, {"ZIVRA_PLATFORM", std::nullopt}};
  }

  // Buttons 4 to 7: up, down, left, right.
  std::pair<int, int> wheelSteps(TestWindow& window) override {
    // Presses of buttons 5, 5 and 6 give {-1, 2}. Other buttons, and an event without a button,
    // which reads as 0, count for nothing.
    int right = 0;
    int down = 0;
    for (const Json& e : window.log().eventsNamed("button_press")) {
      const int button = e.value("button", 0);
      if (button == 4) --down;
      if (button == 5) ++down;
      if (button == 6) --right;
      if (button == 7) ++right;
    }
    return {right, down};
  }
};

class WlrootsDesktop final : public PlatformDesktop {
 public:
  std::string name() const override { return "wlroots"; }
  bool ensureRunning() override {
    WaylandDesktop& desktop = sharedWaylandDesktop();
    if (!desktop.running()) desktop.start();
    return desktop.running();
  }
  std::string startLog() const override { return sharedWaylandDesktop().startLog(); }
  // Read from the defaults of WaylandOutput and not from the desktop, so the size is known before
  // it runs.
  int width() const override { return WaylandOutput{}.width; }
  int height() const override { return WaylandOutput{}.height; }

  std::unique_ptr<TestWindow> startWindow(const WindowSpec& spec) override {
    WaylandFixtureOptions options{.title = spec.title,
                                  .position = std::pair{spec.x, spec.y},
                                  .size = {spec.width, spec.height},
                                  .color = spec.color};
    if (spec.repaintAfterMs) options.args = {"--repaint-after", std::to_string(*spec.repaintAfterMs)};
    return std::make_unique<WaylandWindow>(sharedWaylandDesktop().startFixture(options));
  }
  Env env() const override {
    Env env = sharedWaylandDesktop().clientEnv();
    // Replaces whatever clientEnv() may hold under this name; a caller's extraEnv can still set it
    // afterwards.
    env["ZIVRA_PLATFORM"] = std::nullopt;
    return env;
  }

  // The GTK fixture logs one scroll event per wheel step, its deltas negative up and left.
  std::pair<int, int> wheelSteps(TestWindow& window) override {
    // Gives -1, 0 or 1, so the size of a delta does not matter: a dy of -0.3 and one of -15 are
    // each one step up.
    auto sign = [](double v) { return (v > 0) - (v < 0); };
    int right = 0;
    int down = 0;
    for (const Json& e : window.log().eventsNamed("scroll")) {
      right += sign(e.value("dx", 0.0));
      down += sign(e.value("dy", 0.0));
    }
    return {right, down};
  }
};

}  // namespace

RunResult PlatformDesktop::run(const std::vector<std::string>& argv, const Env& extraEnv) {
  Env all = env();
  // Laid over env(), so the caller wins where both name a variable, even DISPLAY.
  for (const auto& [name, value] : extraEnv) all[name] = value;
  return runProcess(argv, environmentWith(all), {}, kRunTimeout);
}

// Merges the environment as run() does, but hands back the started process to the caller with no
// time limit set here.
Process PlatformDesktop::launch(const std::vector<std::string>& argv, const Env& extraEnv,
                                const std::string& logPath) {
  Env all = env();
  for (const auto& [name, value] : extraEnv) all[name] = value;
  return Process::start(argv, environmentWith(all), logPath);
}

Json PlatformDesktop::runZivraJson(const std::string& request, const Env& extraEnv) {
  RunResult result = run({zivraPath(), request}, extraEnv);
  // A malformed response marks the test as failed but does not stop it; the parsed result is still
  // returned.
  EXPECT_TRUE(wellFormedResponse(result)) << name() << " request: " << request;
  return parseResponse(result);
}

// Both objects are made on the first call and last until the program ends, so the reference can be
// kept. Any name but "wlroots" gives X11.
PlatformDesktop& platformDesktop(const std::string& name) {
  static X11Desktop x11;
  static WlrootsDesktop wlroots;
  if (name == "wlroots") return wlroots;
  return x11;
}

}  // namespace zivra::testing
