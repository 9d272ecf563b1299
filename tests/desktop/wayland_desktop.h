// The Wayland test desktop: headless sway (WLR_BACKENDS=headless, WLR_RENDERER=pixman, no input
// devices) started by the test itself, with its sockets in a scratch directory of its own, and
// fixture windows made with GTK 3 that record the input they receive. sway refuses to run as
// root, so it runs as uid 65534 (setpriv); clients run as the test's own user, which can open the
// socket.
//
//   WaylandDesktop& desktop = sharedWaylandDesktop();
//   WaylandFixture w = desktop.startFixture({.position = PixelRect{100, 100, 400, 300}});
//   ... drive it through desktop.socketPath() ...
//   EXPECT_TRUE(w.waitForEvent("button_release"));
//
// sway is stopped by process id, never by name, and the kernel stops it if the test binary
// dies (see process.h). The session's own WAYLAND_DISPLAY and DISPLAY are never used.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlroots/sway_ipc.h"
#include "tests/desktop/event_log.h"
#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::testing {

// One headless output: its mode in pixels, its place in the layout and its scale.
struct WaylandOutput {
  int width = 1920;
  int height = 1080;
  int x = 0;
  int y = 0;
  double scale = 1;
};

struct WaylandDesktopOptions {
  std::vector<WaylandOutput> outputs = {WaylandOutput{}};
};

struct WaylandFixtureOptions {
  std::string title = "zivra-fixture";
  // Layout position and size of the window's content; none: 320x240, tiled where sway puts it.
  std::optional<std::pair<int, int>> position = {};
  std::pair<int, int> size = {320, 240};
  std::uint32_t color = 0xffffff;  // 0xRRGGBB
  std::vector<std::string> args = {};  // further options, e.g. {"--repaint-on-release"}
  std::chrono::milliseconds readyTimeout{15'000};
};

// Owns a zivra-fixture-gtk process (see fixture_gtk.cc for what it records); the destructor stops
// it. Movable, not copyable.
class WaylandFixture {
 public:
  WaylandFixture(WaylandFixture&&) noexcept = default;
  WaylandFixture& operator=(WaylandFixture&&) noexcept = default;

  // Ready: the fixture painted its first frame and sway shows it where it was asked to be.
  bool ready() const { return view_.has_value(); }
  const std::string& appId() const { return appId_; }
  pid_t pid() const { return process_.pid(); }
  // sway's view of the window as it was when it became ready.
  const platform::wlroots::SwayView& view() const { return *view_; }
  EventLogReader& log() { return log_; }
  bool waitForEvent(const std::string& name, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return log_.waitForEvent(name, count, timeout);
  }
  void stop() { process_.stop(); }

 private:
  friend class WaylandDesktop;
  WaylandFixture() = default;
  std::unique_ptr<TempDir> dir_;
  EventLogReader log_;
  Process process_;
  std::string appId_;
  std::optional<platform::wlroots::SwayView> view_;
};

class WaylandDesktop {
 public:
  WaylandDesktop() = default;
  ~WaylandDesktop() { stop(); }
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Starts sway with a configuration made for the outputs asked for (no borders or title bars,
  // no Xwayland, the focus not following the mouse) and waits until its Wayland socket and IPC
  // answer. False (and nothing left running) on failure; startLog() then says why. Stops a
  // previous desktop first.
  bool start(const WaylandDesktopOptions& options = {});
  // Stops sway by pid and reaps it (its clients lose their connection). Idempotent.
  void stop();

  bool running() { return compositor_.running(); }
  pid_t compositorPid() const { return compositor_.pid(); }
  // The absolute path of the Wayland socket; empty before start().
  const std::string& socketPath() const { return socketPath_; }
  const std::string& swaySocket() const { return swaySocket_; }
  std::string startLog() const;

  // The environment of a client of this desktop: WAYLAND_DISPLAY (the socket's absolute path),
  // XDG_RUNTIME_DIR and SWAYSOCK set to it, DISPLAY removed, GTK and Qt told to use Wayland, and a home of its own.
  Env clientEnv() const;
  // Runs argv to completion as a client of this desktop (`extraEnv` on top of clientEnv()).
  RunResult run(const std::vector<std::string>& argv, const Env& extraEnv = {},
                std::chrono::milliseconds timeout = kRunTimeout);
  // Starts argv as a client of this desktop, its output to `logPath` (discarded when empty).
  Process launch(const std::vector<std::string>& argv, const Env& extraEnv = {},
                 const std::string& logPath = {});

  // A fixture window; check ready() before use.
  WaylandFixture startFixture(const WaylandFixtureOptions& options = {});

  // sway's IPC, connected afresh; none when sway does not answer.
  std::optional<platform::wlroots::SwayIpc> ipc() const;
  // Polls sway's tree until a visible view of process `pid` satisfies `accept`; none at the
  // timeout.
  std::optional<platform::wlroots::SwayView> waitForView(
      pid_t pid, const std::function<bool(const platform::wlroots::SwayView&)>& accept,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::unique_ptr<TempDir> dir_;
  Process compositor_;
  std::string socketPath_;
  std::string swaySocket_;
  std::string runtimeDir_;
  std::string startLog_;
  int fixtures_ = 0;
};

// One Wayland desktop for the whole test binary (one 1920x1080 output), started on first use
// and stopped at exit. Call it from the main thread.
WaylandDesktop& sharedWaylandDesktop();

// Base for suites on the shared Wayland desktop: fails the test if it is not running.
class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  WaylandDesktop& desktop() { return sharedWaylandDesktop(); }
};

}  // namespace zivra::testing
