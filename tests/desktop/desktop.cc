/*
 * Runs a private X server with an optional window manager and starts programs against it. start()
 * brings up the server, the test's own connection and openbox in that order, and stop() takes them
 * down in reverse; a failed start also ends in stop(), with the log saved first. Commands go
 * through run(), which points DISPLAY at this server. DesktopTest::SetUp restarts a dead shared
 * server and clears monitors left by an earlier test.
 */
#include "tests/desktop/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <sstream>

namespace zivra::testing {
namespace {

constexpr std::chrono::milliseconds kServerStartTimeout{10'000};
constexpr std::chrono::milliseconds kWindowManagerStartTimeout{10'000};

// Reads the display number Xvfb writes to the -displayfd pipe, waiting at most `timeout`.
std::optional<int> readDisplayNumber(int fd, Process& server, std::chrono::milliseconds timeout) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // One read may bring only part of the number, so text is gathered until the newline that ends
  // it.
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 50 ms, so that a server that has exited is noticed long before
    // the deadline. An interrupted poll isn't a failure; the loop goes round again with the time
    // that is left.
    if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50))) < 0 && errno != EINTR) {
      return std::nullopt;
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      char buffer[32];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;  // the server closed the pipe without a number: it failed
      text.append(buffer, static_cast<size_t>(n));
    } else if (!server.running()) {
      return std::nullopt;
    }
  }
  // stoi stops at the newline and throws when no number comes first.
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// At 96 dpi: 1920 pixels are 1920 * 25.4 / 96 = 508 mm.
int millimetres(int pixels) { return static_cast<int>(std::lround(pixels * 25.4 / 96.0)); }

// The geometry form xrandr takes for --setmonitor, width/mm x height/mm + x + y. A 1680x1050
// monitor of 400x250 mm at x 1680 becomes "1680/400x1050/250+1680+0".
std::string monitorGeometry(const Monitor& m) {
  std::ostringstream text;
  text << m.width << '/' << (m.widthMm > 0 ? m.widthMm : millimetres(m.width)) << 'x' << m.height
       << '/' << (m.heightMm > 0 ? m.heightMm : millimetres(m.height)) << '+' << m.x << '+' << m.y;
  return text.str();
}

// Names of the monitors a client set, from `xrandr --listmonitors` (" 0: +*screen 3360/...");
// the server's automatic monitors carry a '+' and are left alone.
std::vector<std::string> clientMonitors(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 2));
    std::string name;
    fields >> name;
    if (name.empty() || name[0] == '+') continue;
    // The '*' only marks the primary monitor; --delmonitor wants the bare name.
    if (name[0] == '*') name.erase(0, 1);
    names.push_back(name);
  }
  return names;
}

// Keeps a failure message readable: at most the first 600 bytes, followed by the full size when
// something was cut.
std::string clipped(const std::string& text) {
  constexpr size_t kMax = 600;
  return text.size() <= kMax
             ? text
             : text.substr(0, kMax) + "...(" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string> zivraArgv(const std::string& request,
                                   const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {zivraPath()};
  if (!request.empty()) argv.push_back(request);
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return argv;
}

// Used for the first start and for restarts in SetUp, so a replacement server has the same size.
const DesktopOptions kSharedOptions{.width = 3360, .height = 1080};

}  // namespace

std::string zivraPath() { return std::string(ZIVRA_BINARY_DIR) + "/zivra"; }

RunResult runZivraWithoutDisplay(const std::string& request, const Env& extraEnv,
                                 std::optional<std::string> stdinText,
                                 std::vector<std::string> extraArgs) {
  Env env = extraEnv;
  // Set after the copy, so a DISPLAY in `extraEnv` can't come back; an entry without a value
  // removes the variable.
  env["DISPLAY"] = std::nullopt;
  return runProcess(zivraArgv(request, extraArgs), environmentWith(env), stdinText);
}

::testing::AssertionResult wellFormedResponse(const RunResult& run) {
  std::string problem;
  size_t newline = run.out.find('\n');
  // The first problem found is the one reported. A timeout is asked about first because a killed
  // run also has a nonzero status, which would hide the real cause.
  if (run.timedOut) {
    problem = "timed out";
  } else if (run.status != 0) {
    problem = "exit status " + std::to_string(run.status);
  } else if (!run.err.empty()) {
    problem = "stderr is not empty";
  } else if (newline == std::string::npos || newline + 1 != run.out.size()) {
    problem = "stdout is not exactly one line";
  } else if (!parseResponse(run).is_object()) {
    problem = "stdout is not a JSON object";
  }
  if (problem.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << problem << "\n  status: " << run.status << "\n  stdout: " << clipped(run.out)
         << "\n  stderr: " << clipped(run.err);
}

// With exceptions off, bad input gives a discarded value, for which is_object() is false.
Json parseResponse(const RunResult& run) { return Json::parse(run.out, nullptr, false); }

bool TestDesktop::start(const DesktopOptions& options) {
  stop();
  options_ = options;
  dir_ = std::make_unique<TempDir>();
  startLog_.clear();
  bool started =
      !dir_->path().empty() && startServer() && (!options_.windowManager || startWindowManager());
  if (!started) {
    // The log has to be read before stop(), which deletes the directory holding the log files.
    // Afterwards startLog() finds no directory and returns the saved text.
    std::string log = startLog();
    stop();
    startLog_ = log;
  }
  return started;
}

bool TestDesktop::startServer() {
  int fds[2];
  // Close-on-exec keeps the pipe out of unrelated children; one holding the write end would hide
  // the server's exit from the reader.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // With -displayfd the server picks a free display number itself, so several can run side by
  // side. -noreset keeps it from resetting when its last client leaves.
  std::vector<std::string> argv = {
      "Xvfb",
      "-displayfd",
      std::to_string(fds[1]),
      "-noreset",
      "-nolisten",
      "tcp",
      "-screen",
      "0",
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24"};
  if (!options_.xtest) argv.insert(argv.end(), {"-extension", "XTEST"});
  if (!options_.composite) argv.insert(argv.end(), {"-extension", "Composite"});
  if (!options_.damage) argv.insert(argv.end(), {"-extension", "DAMAGE"});
  server_ = Process::start(argv, environmentWith({}), dir_->file("xvfb.log"), fds[1]);
  // The parent's copy of the write end must be closed before reading, or the pipe would never
  // report its end if the server failed.
  close(fds[1]);
  std::optional<int> number = readDisplayNumber(fds[0], server_, kServerStartTimeout);
  close(fds[0]);
  if (!number || !server_.running()) return false;
  display_ = ":" + std::to_string(*number);
  x_ = std::make_unique<XClient>(display_);
  return x_->connected();
}

bool TestDesktop::startWindowManager() {
  // Its cache goes to the scratch directory, not the user's home.
  Env env = {{"DISPLAY", display_}, {"XDG_CACHE_HOME", dir_->path()}};
  windowManager_ = Process::start({"openbox", "--sm-disable", "--config-file", ZIVRA_OPENBOX_RC},
                                  environmentWith(env), dir_->file("openbox.log"));
  // Openbox points _NET_SUPPORTING_WM_CHECK at a window that points back at itself once it has
  // taken over the screen.
  bool up = waitUntil(
      [&] {
        std::vector<std::uint32_t> check = x_->cardinals(x_->root(), "_NET_SUPPORTING_WM_CHECK");
        if (!check.empty() && x_->cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check) {
          return true;
        }
        // Ends the wait early when openbox has exited. `up` is then true without a window manager,
        // which is why the return below asks running() again.
        return !windowManager_.running();
      },
      kWindowManagerStartTimeout);
  // Openbox publishes the check before it is ready to manage windows, and a map request that
  // arrives in between is never answered; a window it frames shows that it has got past that.
  return up && windowManager_.running() && x_->windowManagerResponds(kWindowManagerStartTimeout);
}

// Clients go before the server they are connected to, and the scratch directory goes last because
// both processes log into it. startLog_ is left alone, since start() sets it after calling this.
void TestDesktop::stop() {
  windowManager_.stop();
  x_.reset();
  server_.stop(std::chrono::milliseconds(3000));
  display_.clear();
  monitorNames_.clear();
  dir_.reset();
}

// This drops the test's own connection too, so x() must not be used until the next start(). The
// scratch directory stays, so startLog() still reads the files.
void TestDesktop::killServer() {
  x_.reset();
  server_.stop();
}

std::string TestDesktop::startLog() const {
  if (!dir_) return startLog_;
  return "Xvfb:\n" + readFile(dir_->file("xvfb.log")).value_or("") + "openbox:\n" +
         readFile(dir_->file("openbox.log")).value_or("");
}

// Deletions and additions go into a single xrandr command, deletions first, so a name used before
// can be set again. monitorNames_ is filled before that command runs, so even if it fails the next
// DesktopTest::SetUp asks for a reset.
bool TestDesktop::setMonitors(const std::vector<Monitor>& monitors) {
  RunResult listing = runXrandr({"--listmonitors"});
  if (listing.status != 0) return false;
  std::vector<std::string> args;
  for (const std::string& name : clientMonitors(listing.out)) {
    args.insert(args.end(), {"--delmonitor", name});
  }
  monitorNames_.clear();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    args.insert(args.end(), {"--setmonitor", (m.primary ? "*" : "") + m.name, monitorGeometry(m),
                             i == 0 ? "screen" : "none"});
    monitorNames_.push_back(m.name);
  }
  return args.empty() || runXrandr(args).status == 0;
}

RunResult TestDesktop::run(const std::vector<std::string>& argv, const Env& extraEnv,
                           const std::optional<std::string>& stdinText,
                           std::chrono::milliseconds timeout) {
  Env env = extraEnv;
  // A DISPLAY entry in `extraEnv` wins, even one that removes the variable.
  if (!env.contains("DISPLAY")) env["DISPLAY"] = display_;
  return runProcess(argv, environmentWith(env), stdinText, timeout);
}

RunResult TestDesktop::runXrandr(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, {}, std::chrono::seconds(10));
}

RunResult TestDesktop::runZivra(const std::string& request, const Env& extraEnv,
                                std::optional<std::string> stdinText,
                                std::vector<std::string> extraArgs) {
  return run(zivraArgv(request, extraArgs), extraEnv, stdinText);
}

Json TestDesktop::runZivraJson(const std::string& request, const Env& extraEnv,
                               std::optional<std::string> stdinText,
                               std::vector<std::string> extraArgs) {
  RunResult result = runZivra(request, extraEnv, stdinText, extraArgs);
  // A non-fatal check, so the caller still gets a value to look at.
  EXPECT_TRUE(wellFormedResponse(result)) << "request: " << request;
  return parseResponse(result);
}

FixtureWindow TestDesktop::startFixture(const FixtureOptions& options) {
  return FixtureWindow::start(display_, options);
}

TestDesktop& sharedDesktop() {
  static TestDesktop desktop;
  // The static initializer runs once, so later calls don't retry a failed start. The result is
  // dropped here; DesktopTest::SetUp checks running(), tries again and reports the log.
  static bool started = desktop.start(kSharedOptions);
  (void)started;
  return desktop;
}

void DesktopTest::SetUp() {
  TestDesktop& shared = sharedDesktop();
  // A fault test may have taken the server down; later tests get a fresh one.
  if (!shared.running()) shared.start(kSharedOptions);
  ASSERT_TRUE(shared.running()) << "the test desktop did not start\n" << shared.startLog();
  if (shared.monitorsSet()) {
    ASSERT_TRUE(shared.setMonitors({}));
  }
}

}  // namespace zivra::testing
