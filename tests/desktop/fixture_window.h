// A running zivra-fixture window (see fixture_app.cc for what it records) and the test-side view
// of its event log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/event_log.h"
#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/x_client.h"

namespace zivra::testing {

using Json = nlohmann::json;

struct FixtureOptions {
  std::optional<std::string> title = "zivra-fixture";  // none: the window has no title at all
  // Every member has an initializer so that designated initializers may leave any out.
  std::optional<PixelRect> geometry = {};   // none: 320x240 wherever the window manager puts it
  std::optional<std::uint32_t> color = {};  // 0xRRGGBB background; none: white
  std::optional<std::string> wmClass = {};  // "name,class"; none: "zivra-fixture,ZivraFixture"
  std::vector<std::string> args = {};  // further options, e.g. {"--animate"}, {"--type", "dock"}
  Env env = {};                        // changes to the fixture's environment
  std::chrono::milliseconds readyTimeout{10'000};
};

// Owns the fixture process; the destructor stops it. Movable, not copyable.
class FixtureWindow {
 public:
  // Starts the fixture on `display` and waits for its "ready" line. On failure (no ready line in
  // time, process died) the fixture is stopped and ready() is false.
  static FixtureWindow start(const std::string& display, const FixtureOptions& options);

  FixtureWindow(FixtureWindow&&) noexcept = default;
  FixtureWindow& operator=(FixtureWindow&&) noexcept = default;
  ~FixtureWindow() = default;

  bool ready() const { return window_ != 0; }
  // The client window (not the window manager's frame); 0 unless ready.
  WindowId window() const { return window_; }
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  const std::string& logPath() const { return log_.path(); }

  // Every complete log line so far, parsed, oldest first (the "ready" line included, unless
  // cleared). Re-reads the log on each call.
  const std::vector<Json>& events() { return log_.events(); }
  // The events whose "event" is `name`.
  std::vector<Json> eventsNamed(const std::string& name) { return log_.eventsNamed(name); }
  // Polls the log until `done(events())` holds; false if `timeout` passes first.
  bool waitForEvents(const std::function<bool(const std::vector<Json>&)>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return log_.waitForEvents(done, timeout);
  }
  // Waits until at least `count` events named `name` have arrived.
  bool waitForEvent(const std::string& name, size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return log_.waitForEvent(name, count, timeout);
  }
  // Forgets the events read so far; later calls see only newer ones.
  void clearEvents() { log_.clear(); }
  EventLogReader& log() { return log_; }

  // Waits for the fixture to exit on its own; its exit status, or none if still running.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    return process_.wait(timeout);
  }
  // SIGTERM, then SIGKILL after a grace period; reaps the process. Returns once it is gone.
  void stop() { process_.stop(); }

 private:
  FixtureWindow() = default;

  std::unique_ptr<TempDir> dir_;
  EventLogReader log_;
  Process process_;
  WindowId window_ = 0;
};

}  // namespace zivra::testing
