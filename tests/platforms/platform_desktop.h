// The test desktops of both platforms behind one face, for the end-to-end suites that describe
// what every platform does alike: X11 (Xvfb, openbox and the X fixture window) and wlroots
// (headless sway and the GTK 3 fixture window). Both fixtures record their input in the same
// log format; what differs (how the wheel is reported) is read through here.
//
//   PlatformDesktop& desktop = platformDesktop("wlroots");
//   std::unique_ptr<TestWindow> w = desktop.startWindow({.x = 100, .y = 100});
//   Json answer = desktop.runZivraJson(R"({"op":"click","x":150,"y":150})");
//   EXPECT_TRUE(w->log().waitForEvent("button_release"));
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/desktop/event_log.h"
#include "tests/desktop/process.h"
#include "tests/desktop/x_client.h"

namespace zivra::testing {

// A fixture window: its content at (x, y), global coordinates, of the given size.
struct WindowSpec {
  int x = 100;
  int y = 100;
  int width = 320;
  int height = 240;
  uint32_t color = 0xffffff;  // 0xRRGGBB
  std::string title = "zivra-fixture";
  // Each button release repaints the whole window in the next reaction colour (0xD02020, then
  // 0x2040D0, ...), this many milliseconds later; none: never.
  std::optional<int> repaintAfterMs = {};
};

class TestWindow {
 public:
  virtual ~TestWindow() = default;
  virtual bool ready() const = 0;
  virtual EventLogReader& log() = 0;
  virtual pid_t pid() const = 0;
  // The number zivra's "windows" gives the window.
  virtual int64_t id() const = 0;
  // Where the window's content is now, in global coordinates.
  virtual PixelRect content() = 0;
};

class PlatformDesktop {
 public:
  virtual ~PlatformDesktop() = default;

  // "x11" or "wlroots", as ZIVRA_PLATFORM names it.
  virtual std::string name() const = 0;
  // Starts the desktop when it is not running; false (see startLog()) when it cannot.
  virtual bool ensureRunning() = 0;
  virtual std::string startLog() const = 0;
  // The size of the one display.
  virtual int width() const = 0;
  virtual int height() const = 0;

  // A fixture window placed as `spec` asks; check ready() before use.
  virtual std::unique_ptr<TestWindow> startWindow(const WindowSpec& spec) = 0;
  // The environment of zivra and of clients on this desktop, on top of the inherited one (the
  // other platform's variables removed).
  virtual Env env() const = 0;

  // Runs argv on this desktop with env() and `extraEnv` on top.
  RunResult run(const std::vector<std::string>& argv, const Env& extraEnv = {});
  // Starts argv on this desktop, its output to `logPath` (discarded when empty).
  Process launch(const std::vector<std::string>& argv, const Env& extraEnv = {}, const std::string& logPath = {});
  // Runs the built helper, recording a test failure unless the answer is one well-formed line.
  Json runZivraJson(const std::string& request, const Env& extraEnv = {});

  // The wheel steps the window was sent after its log was cleared, as (right, down) counts:
  // negative left and up.
  virtual std::pair<int, int> wheelSteps(TestWindow& window) = 0;
};

// The shared desktop of the platform named (one per test binary each, started on first use).
PlatformDesktop& platformDesktop(const std::string& name);

// The platforms the shared suites run on.
inline const std::vector<std::string> kPlatforms = {"x11", "wlroots"};

}  // namespace zivra::testing
