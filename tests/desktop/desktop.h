// The test desktop: a private Xvfb server on a display number it picks itself, openbox as the
// window manager, RandR monitors on demand, fixture windows, and runs of the built helper
// against it. Used by every end-to-end test:
//
//   TestDesktop& desktop = sharedDesktop();            // one per test binary, started once
//   desktop.setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 900}});
//   FixtureWindow w = desktop.startFixture({.geometry = PixelRect{100, 100, 400, 300}});
//   Json response = desktop.runZivraJson(R"({"op":"click","x":300,"y":250})");
//   EXPECT_TRUE(w.waitForEvent("button_release"));
//
// Servers and window managers are stopped by process id, never by name, and the kernel stops
// them if the test binary dies (see process.h). The session's own DISPLAY is never used.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/fixture_window.h"
#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/x_client.h"

namespace zivra::testing {

struct DesktopOptions {
  int width = 1920;
  int height = 1080;
  bool xtest = true;          // false: start Xvfb with -extension XTEST (input not trusted)
  bool composite = true;      // false: -extension Composite
  bool damage = true;         // false: -extension DAMAGE (nothing reports what was drawn)
  bool windowManager = true;  // false: no openbox; clients map straight onto the root
};

// A RandR monitor in root pixels. Physical size defaults to 96 dpi when left at 0.
struct Monitor {
  std::string name = {};
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  int widthMm = 0;
  int heightMm = 0;
};

// The path of the built helper: <build dir>/zivra.
std::string zivraPath();

// Runs the helper with DISPLAY removed from the environment (and `extraEnv` applied).
RunResult runZivraWithoutDisplay(const std::string& request, const Env& extraEnv = {},
                                 std::optional<std::string> stdinText = {},
                                 std::vector<std::string> extraArgs = {});

// Success iff the run exited with status 0, wrote nothing to stderr and wrote exactly one line
// to stdout that holds a JSON object. The message shows the whole run otherwise.
::testing::AssertionResult wellFormedResponse(const RunResult& run);
// The JSON of the run's stdout; a discarded value when it is not JSON.
Json parseResponse(const RunResult& run);

class TestDesktop {
 public:
  TestDesktop() = default;
  ~TestDesktop() { stop(); }
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  // Starts Xvfb (-displayfd, -noreset, -nolisten tcp, WxHx24, extensions as asked), checks that
  // it is alive and answering, then starts `openbox --sm-disable` with a minimal configuration
  // and waits until it publishes _NET_SUPPORTING_WM_CHECK. Every step has a timeout. False (and
  // nothing left running) on failure; startLog() then says why. Stops a previous desktop first.
  // Children are tied to the calling thread: if it exits, the kernel stops them.
  bool start(const DesktopOptions& options = {});
  // Stops openbox and Xvfb by pid and reaps them. Idempotent.
  void stop();
  // Terminates the server only (the window manager follows on its own), for fault tests.
  // display() keeps naming the dead server.
  void killServer();

  bool running() { return server_.running(); }
  // ":N"; empty before start().
  const std::string& display() const { return display_; }
  pid_t serverPid() const { return server_.pid(); }
  pid_t windowManagerPid() const { return windowManager_.pid(); }
  const DesktopOptions& options() const { return options_; }
  // What Xvfb and openbox wrote to their standard output and error (also after a failed start).
  std::string startLog() const;

  // Replaces the RandR monitors: deletes those set before, then sets `monitors` in order. The
  // first claims the output "screen", so the server's default monitor disappears; a primary
  // one is set as '*NAME'. An empty list restores the default monitor. True iff xrandr succeeded.
  bool setMonitors(const std::vector<Monitor>& monitors);
  // True iff the last setMonitors() set at least one monitor.
  bool monitorsSet() const { return !monitorNames_.empty(); }

  // Runs argv on this desktop: DISPLAY set to it, `extraEnv` applied on top of the inherited
  // environment.
  RunResult run(const std::vector<std::string>& argv, const Env& extraEnv = {},
                const std::optional<std::string>& stdinText = {},
                std::chrono::milliseconds timeout = kRunTimeout);
  RunResult runXrandr(const std::vector<std::string>& args);

  // Runs the built helper on this desktop. `request` is its first argument unless empty;
  // `extraArgs` follow it. Standard input is `stdinText`, or empty when absent. To pass an empty
  // first argument, leave `request` empty and put "" into `extraArgs`.
  RunResult runZivra(const std::string& request, const Env& extraEnv = {},
                     std::optional<std::string> stdinText = {},
                     std::vector<std::string> extraArgs = {});
  // runZivra, recording a test failure (naming the request) unless the response is well formed;
  // returns the parsed response (a discarded value if it is not JSON).
  Json runZivraJson(const std::string& request, const Env& extraEnv = {},
                    std::optional<std::string> stdinText = {},
                    std::vector<std::string> extraArgs = {});

  // A fixture window on this desktop; check ready() before use.
  FixtureWindow startFixture(const FixtureOptions& options = {});

  // The test's own X connection to this desktop (opened at start()).
  XClient& x() { return *x_; }

 private:
  bool startServer();
  bool startWindowManager();

  DesktopOptions options_;
  std::unique_ptr<TempDir> dir_;
  Process server_;
  Process windowManager_;
  std::string display_;
  std::unique_ptr<XClient> x_;
  std::vector<std::string> monitorNames_;
  std::string startLog_;  // kept from a failed start, whose scratch directory is gone
};

// One desktop for the whole test binary, 3360x1080 so that multi-monitor layouts fit, started on
// first use and stopped at exit. Call it from the main thread.
TestDesktop& sharedDesktop();

// Base for end-to-end suites on the shared desktop: fails the test if the desktop is not
// running, and before each test restores the default monitor if an earlier test set monitors.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TestDesktop& desktop() { return sharedDesktop(); }
};

}  // namespace zivra::testing
