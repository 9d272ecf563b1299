/*
 * Runs a headless sway for tests and opens windows on it. start() prepares a scratch directory,
 * launches sway under another uid and polls until its sockets answer; clients then get their
 * environment from clientEnv(). The scratch directory holds the sockets, configuration and logs,
 * so sway is stopped before it is deleted. startFixture() launches a client, waits for its own
 * ready event, places the window if asked to, and finally waits until sway's tree shows it.
 */
#include "tests/desktop/wayland_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/desktop/x_client.h"

namespace zivra::testing {
namespace {

using platform::wlroots::SwayIpc;
using platform::wlroots::SwayView;

constexpr std::chrono::milliseconds kStartTimeout{15'000};
// The unprivileged user sway runs as.
constexpr uid_t kCompositorUser = 65534;
constexpr uint32_t kGetVersion = 7;

std::string configFor(const WaylandDesktopOptions& options) {
  std::ostringstream config;
  for (size_t i = 0; i < options.outputs.size(); ++i) {
    const WaylandOutput& o = options.outputs[i];
    // Output names count from 1 while the index counts from 0: the first entry configures
    // HEADLESS-1, the second HEADLESS-2. The number of outputs created must match, which start()
    // ensures through WLR_HEADLESS_OUTPUTS.
    config << "output HEADLESS-" << i + 1 << " mode " << o.width << 'x' << o.height << " position "
           << o.x << ' ' << o.y << " scale " << o.scale << " bg #336699 solid_color\n";
  }
  // Windows are their content alone, and keep the focus until something gives it away.
  config << "xwayland disable\n"
            "default_border none\n"
            "default_floating_border none\n"
            "focus_follows_mouse no\n";
  return config.str();
}

// The Wayland socket sway made in the runtime directory ("wayland-1"); empty until there is one.
std::string waylandSocketIn(const std::string& runtimeDir) {
  std::error_code error;
  // With the error code overload, a directory that cannot be opened gives an empty loop instead of
  // an exception, so the caller just polls again.
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir, error)) {
    const std::string name = entry.path().filename().string();
    // The dot test skips the lock file beside the socket, such as wayland-1.lock.
    if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos &&
        entry.is_socket(error)) {
      return entry.path().string();
    }
  }
  return {};
}

// Fails if the directory already exists. Giving it to another user needs the privilege to do so,
// so without that start() fails here.
bool makeOwnedDirectory(const std::string& path, mode_t mode, uid_t owner) {
  return mkdir(path.c_str(), mode) == 0 && chown(path.c_str(), owner, owner) == 0;
}

}  // namespace

bool WaylandDesktop::start(const WaylandDesktopOptions& options) {
  stop();
  startLog_.clear();
  dir_ = std::make_unique<TempDir>();
  runtimeDir_ = dir_->file("run");
  const std::string compositorHome = dir_->file("sway-home");
  // sway's user must reach its directories inside the scratch directory.
  bool ready = !dir_->path().empty() && chmod(dir_->path().c_str(), 0711) == 0 &&
               makeOwnedDirectory(runtimeDir_, 0700, kCompositorUser) &&
               makeOwnedDirectory(compositorHome, 0700, kCompositorUser) &&
               mkdir(dir_->file("home").c_str(), 0700) == 0 &&
               writeFile(dir_->file("sway.conf"), configFor(options));
  swaySocket_ = runtimeDir_ + "/sway-ipc.sock";
  if (ready) {
    // This is sway's whole environment, not a set of changes to the inherited one, so no display
    // variable of the surrounding session reaches it. The PATH given here is the one setpriv uses
    // to find sway.
    const std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + compositorHome,
        "XDG_RUNTIME_DIR=" + runtimeDir_,
        "SWAYSOCK=" + swaySocket_,
        "WLR_BACKENDS=headless",
        "WLR_RENDERER=pixman",
        "WLR_LIBINPUT_NO_DEVICES=1",
        "WLR_HEADLESS_OUTPUTS=" + std::to_string(options.outputs.size()),
    };
    // setpriv replaces itself with sway, so the pid held by compositor_ is sway's own.
    compositor_ = Process::start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  "sway", "-c", dir_->file("sway.conf")},
                                 env, dir_->file("sway.log"));
    ready = waitUntil(
        [&] {
          // A dead compositor ends the wait at once instead of using up the timeout; the check
          // after the wait turns that into a failure.
          if (!compositor_.running()) return true;
          socketPath_ = waylandSocketIn(runtimeDir_);
          if (socketPath_.empty()) return false;
          std::optional<SwayIpc> ipc = SwayIpc::connect(swaySocket_);
          // A completed request shows that sway is serving its IPC, which the mere existence of
          // the socket file would not.
          return ipc && ipc->request(kGetVersion).has_value();
        },
        kStartTimeout);
    ready = ready && compositor_.running() && !socketPath_.empty();
  }
  if (!ready) {
    // The log lies in the scratch directory that stop() deletes, so its text has to be saved
    // first.
    startLog_ = startLog();
    stop();
  }
  return ready;
}

void WaylandDesktop::stop() {
  // sway must be gone before its directory is removed, since its sockets and log are in there.
  // With no compositor running this returns at once, which lets start() and the destructor call
  // stop() freely.
  compositor_.stop(std::chrono::milliseconds(3000));
  socketPath_.clear();
  dir_.reset();
}

std::string WaylandDesktop::startLog() const {
  // While the scratch directory exists the log is read afresh; afterwards only the copy saved by a
  // failed start() is left.
  if (!dir_) return startLog_;
  return "sway:\n" + readFile(dir_->file("sway.log")).value_or("");
}

Env WaylandDesktop::clientEnv() const {
  const std::string home = dir_ ? dir_->file("home") : std::string();
  return {
      {"DISPLAY", std::nullopt},
      // An absolute path, so that a client given a runtime directory of its own (a session bus
      // makes one) still finds the compositor.
      {"WAYLAND_DISPLAY", socketPath_},
      {"XDG_RUNTIME_DIR", runtimeDir_},
      {"SWAYSOCK", swaySocket_},
      {"GDK_BACKEND", "wayland"},
      {"QT_QPA_PLATFORM", "wayland"},
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
  };
}

RunResult WaylandDesktop::run(const std::vector<std::string>& argv, const Env& extraEnv,
                              std::chrono::milliseconds timeout) {
  Env env = clientEnv();
  // Entries in extraEnv win over the desktop's own, and an empty optional removes a variable that
  // clientEnv() set.
  for (const auto& [name, value] : extraEnv) env[name] = value;
  return runProcess(argv, environmentWith(env), {}, timeout);
}

Process WaylandDesktop::launch(const std::vector<std::string>& argv, const Env& extraEnv,
                               const std::string& logPath) {
  Env env = clientEnv();
  for (const auto& [name, value] : extraEnv) env[name] = value;
  return Process::start(argv, environmentWith(env), logPath);
}

std::optional<SwayIpc> WaylandDesktop::ipc() const { return SwayIpc::connect(swaySocket_); }

std::optional<SwayView> WaylandDesktop::waitForView(pid_t pid,
                                                    const std::function<bool(const SwayView&)>& accept,
                                                    std::chrono::milliseconds timeout) {
  std::optional<SwayView> found;
  waitUntil(
      [&] {
        // Each poll connects again, so a failed connection or request counts as no match yet and
        // is retried until the timeout.
        std::optional<SwayIpc> connection = ipc();
        std::optional<std::vector<SwayView>> views = connection ? connection->views() : std::nullopt;
        for (const SwayView& view : views.value_or(std::vector<SwayView>{})) {
          // There is no early exit, so if several views of the process match, the last one listed
          // is returned.
          if (view.pid == pid && view.visible && accept(view)) found = view;
        }
        return found.has_value();
      },
      timeout);
  return found;
}

// Every failure path returns a fixture without a view, so ready() is false.
WaylandFixture WaylandDesktop::startFixture(const WaylandFixtureOptions& options) {
  WaylandFixture fixture;
  fixture.dir_ = std::make_unique<TempDir>();
  fixture.log_ = EventLogReader(fixture.dir_->file("events.jsonl"));
  // The pid and a counter make the id unique: in process 1234 the first fixture is
  // zivra-fixture-1234-1. The sway rule below can therefore match this window alone.
  fixture.appId_ = "zivra-fixture-" + std::to_string(getpid()) + "-" + std::to_string(++fixtures_);
  const auto [width, height] = options.size;
  // The anchors make the match exact; without them the id ending in -1 would also match the one
  // ending in -10.
  const std::string criteria = "[app_id=\"^" + fixture.appId_ + "$\"]";
  if (options.position) {
    // Floating from the start, at the size it asks for; moved once it is there (a rule can
    // only move a container that already floats).
    std::optional<SwayIpc> connection = ipc();
    // The rule must be in place before the client is launched, because for_window acts when a
    // window appears.
    if (!connection || !connection->command("for_window " + criteria + " floating enable")) {
      return fixture;
    }
  }
  char color[8];
  // The mask limits the value to six hex digits, which with the terminating NUL take 7 of the 8
  // bytes. For example, 0xff prints as 0000ff.
  snprintf(color, sizeof color, "%06x", options.color & 0xffffffu);
  std::vector<std::string> argv = {ZIVRA_FIXTURE_GTK_PATH, "--log", fixture.log_.path(), "--title",
                                   options.title, "--app-id", fixture.appId_, "--size",
                                   std::to_string(width) + "x" + std::to_string(height), "--color", color};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  fixture.process_ = launch(argv, {{"NO_AT_BRIDGE", "1"}});
  const bool painted = fixture.log_.waitForEvents(
      [&](const std::vector<Json>& events) {
        for (const Json& e : events) {
          if (e.is_object() && e.value("event", "") == "ready") return true;
        }
        // Also true once the process has exited, so a crash does not wait for the timeout; the
        // test below tells the two outcomes apart.
        return !fixture.process_.running();
      },
      options.readyTimeout);
  if (!painted || !fixture.process_.running()) {
    fixture.process_.stop();
    return fixture;
  }
  if (options.position) {
    std::optional<SwayIpc> connection = ipc();
    if (!connection || !connection->command(criteria + " move absolute position " +
                                            std::to_string(options.position->first) + " " +
                                            std::to_string(options.position->second))) {
      fixture.process_.stop();
      return fixture;
    }
  }
  // sway may still be applying the move, so a placed window is accepted only when its content
  // rectangle matches exactly. Position 100,100 with the default size waits for 100,100 at
  // 320x240. A tiled window is accepted as soon as it is visible.
  fixture.view_ = waitForView(fixture.process_.pid(), [&](const SwayView& view) {
    if (!options.position) return true;
    return view.content == Rect{static_cast<double>(options.position->first),
                                static_cast<double>(options.position->second),
                                static_cast<double>(width), static_cast<double>(height)};
  });
  if (!fixture.view_) fixture.process_.stop();
  return fixture;
}

WaylandDesktop& sharedWaylandDesktop() {
  static WaylandDesktop desktop;
  // The static initializer runs start() once, on the first call, whether or not it succeeds. The
  // desktop's destructor stops sway at exit.
  static bool started = desktop.start();
  (void)started;
  return desktop;
}

void WaylandDesktopTest::SetUp() {
  WaylandDesktop& shared = sharedWaylandDesktop();
  // Starts sway again if the first start failed or an earlier test stopped or crashed it, so one
  // such test does not fail the rest of the suite.
  if (!shared.running()) shared.start();
  ASSERT_TRUE(shared.running()) << "the Wayland test desktop did not start\n" << shared.startLog();
}

}  // namespace zivra::testing
